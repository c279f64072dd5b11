(() => {
  'use strict';
  const config = __BRINDLECREST_CONFIG__;
  const nativeToString = Function.prototype.toString;
  const nativeApply = Reflect.apply;
  const captureStack = Error.captureStackTrace;
  const wmGet = WeakMap.prototype.get;
  const wmSet = WeakMap.prototype.set;
  const setHas = Set.prototype.has;
  const setAdd = Set.prototype.add;
  const defineProperty = Object.defineProperty;
  const getOwnDescriptor = Object.getOwnPropertyDescriptor;
  const getPrototypeOf = Object.getPrototypeOf;
  const objectSetPrototypeOf = Object.setPrototypeOf;
  const reflectGetPrototypeOf = Reflect.getPrototypeOf;
  const reflectSetPrototypeOf = Reflect.setPrototypeOf;
  const reflectIsExtensible = Reflect.isExtensible;
  const reflectDeleteProperty = Reflect.deleteProperty;
  const strIndexOf = String.prototype.indexOf;
  const strSlice = String.prototype.slice;
  const NativeError = Error;
  const NativeProxy = Proxy;
  const call = (fn, self, args) => nativeApply(fn, self, args);
  const NATIVE_PLAIN = 'function () { [native code] }';

  const disguised = new WeakMap();
  const wrapped = new WeakMap();
  const remember = (fake, text, native) => {
    call(wmSet, disguised, [fake, text]);
    call(wmSet, wrapped, [fake, native]);
  };
  const recalled = (fn) => call(wmGet, disguised, [fn]);
  const unwrapped = (fn) => call(wmGet, wrapped, [fn]);

  const cleanStack = (error, trap) => {
    try {
      if (error !== null && (typeof error === 'object' || typeof error === 'function') && typeof captureStack === 'function') {
        call(captureStack, NativeError, [error, trap]);
      }
    } catch (_) {}
    return error;
  };

  // Runs `body` with the engine's stack hooks set to ours, so that no hook of the page sees our
  // frames; both come back as they were. Undefined when the page has made them unchangeable.
  const withOwnStackHooks = (limit, body) => {
    const hook = getOwnDescriptor(NativeError, 'prepareStackTrace');
    const depth = getOwnDescriptor(NativeError, 'stackTraceLimit');
    const restore = (name, desc) => {
      try {
        if (desc) defineProperty(NativeError, name, desc);
        else call(reflectDeleteProperty, Reflect, [NativeError, name]);
      } catch (_) {}
    };
    try {
      defineProperty(NativeError, 'prepareStackTrace', { value: (e, sites) => sites, writable: true, enumerable: false, configurable: true });
      defineProperty(NativeError, 'stackTraceLimit', { value: limit, writable: true, enumerable: true, configurable: true });
      return body();
    } catch (_) {
      return undefined;
    } finally {
      restore('prepareStackTrace', hook);
      restore('stackTraceLimit', depth);
    }
  };
  // Whether the trap `trap` was reached from Reflect.setPrototypeOf, which answers false where the
  // other ways of setting a prototype throw.
  const reachedFromReflect = (trap) => {
    const sites = withOwnStackHooks(1, () => {
      const holder = {};
      call(captureStack, NativeError, [holder, trap]);
      return holder.stack;
    });
    const site = sites && sites[0];
    try {
      return !!site && site.getTypeName() === 'Reflect' && site.getFunctionName() === 'setPrototypeOf';
    } catch (_) {
      return false;
    }
  };
  // The engine refuses a prototype whose chain leads back to the object. It stops walking at
  // proxies, and a wrapper is one, so the wrapper walks the chain as the engine would walk it for
  // the function it stands for.
  const leadsBackTo = (fake, target, proto) => {
    for (let p = proto, n = 0; p !== null && n < 100000; n++) {
      if (p === fake || p === target) return true;
      p = call(reflectGetPrototypeOf, Reflect, [p]);
    }
    return false;
  };
  // A prototype trap that answers as the engine does for a native function: same prototype is
  // fine, a non-extensible function or a cycle is refused with the engine's own error (false
  // from Reflect.setPrototypeOf), anything else goes to the function itself.
  const guardPrototype = (handler, fakeOf) => {
    handler.setPrototypeOf = function setPrototypeOf(target, proto) {
      if (call(reflectGetPrototypeOf, Reflect, [target]) === proto) return true;
      let refuse;
      if (!call(reflectIsExtensible, Reflect, [target])) {
        refuse = () => call(objectSetPrototypeOf, Object, [target, proto]);
      } else if (leadsBackTo(fakeOf(), target, proto)) {
        refuse = () => {
          const loop = {};
          call(objectSetPrototypeOf, Object, [loop, loop]);
        };
      } else {
        return call(reflectSetPrototypeOf, Reflect, [target, proto]);
      }
      if (reachedFromReflect(setPrototypeOf)) return false;
      let failure;
      try {
        refuse();
      } catch (error) {
        failure = error;
      }
      throw cleanStack(failure, setPrototypeOf);
    };
    return handler;
  };

  const wrapNative = (native, onCall) => {
    let fake;
    const handler = guardPrototype({
      apply: function apply(target, self, args) {
        try {
          return onCall(target, self, args);
        } catch (error) {
          throw cleanStack(error, apply);
        }
      },
    }, () => fake);
    fake = new NativeProxy(native, handler);
    remember(fake, call(nativeToString, native, []), native);
    return fake;
  };

  let searching = false;
  const findSameOriginRoot = (start) => {
    let current = start;
    for (let depth = 0; depth < 32; depth++) {
      let parent;
      try {
        parent = current.parent;
        if (!parent || parent === current) break;
        // Only a same-origin parent lets us read its functions.
        void parent.Function.prototype.toString;
      } catch (_) {
        break;
      }
      current = parent;
    }
    return current;
  };
  const askFrame = (win, fn) => {
    try {
      const text = call(win.Function.prototype.toString, fn, []);
      return typeof text === 'string' && text !== NATIVE_PLAIN ? text : undefined;
    } catch (_) {
      return undefined;
    }
  };
  const lookupOtherFrames = (fn) => {
    if (searching || typeof window === 'undefined' || typeof globalThis.parent === 'undefined') return undefined;
    searching = true;
    try {
      const root = findSameOriginRoot(globalThis);
      if (root !== globalThis) return askFrame(root, fn);
      const seen = new Set();
      const queue = [globalThis];
      let examined = 0;
      while (queue.length > 0 && examined < 32) {
        const win = queue.shift();
        if (call(setHas, seen, [win])) continue;
        call(setAdd, seen, [win]);
        examined++;
        if (win !== globalThis) {
          const text = askFrame(win, fn);
          if (text !== undefined) return text;
        }
        let count = 0;
        try { count = win.frames.length; } catch (_) { count = 0; }
        for (let i = 0; i < count && i < 16; i++) {
          try { queue.push(win.frames[i]); } catch (_) {}
        }
      }
      return undefined;
    } finally {
      searching = false;
    }
  };

  // The error of toString on something that is not a function, as the page would see it from
  // the browser's own: the engine's frame of toString on top of the page's frames. The engine
  // names the receiver's type from its prototype chain and stops at proxies; for a receiver that
  // inherits from a wrapper it is named as if it inherited from the wrapped function.
  const refusedReceiver = (self, trap) => {
    const attempt = () => {
      try {
        call(nativeToString, self, []);
      } catch (error) {
        return error;
      }
      return undefined;
    };
    const firstFrame = (error) => {
      const text = error.stack;
      if (typeof text !== 'string') return undefined;
      const start = call(strIndexOf, text, ['\n']);
      if (start < 0) return undefined;
      const end = call(strIndexOf, text, ['\n', start + 1]);
      return call(strSlice, text, [start, end < 0 ? text.length : end]);
    };
    let error = attempt();
    const hook = getOwnDescriptor(NativeError, 'prepareStackTrace');
    const depth = getOwnDescriptor(NativeError, 'stackTraceLimit');
    const limit = depth && typeof depth.value === 'number' ? depth.value : 0;
    // A stack hook of the page formats stacks itself, and it must not see our frames.
    if (error === undefined || (hook && (!('value' in hook) || hook.value !== undefined)) || !(limit >= 1)) {
      return cleanStack(error, trap);
    }
    let frame = firstFrame(error);
    if (frame === '\n    at Object.toString (<anonymous>)' && self !== null && typeof self === 'object') {
      let link = self;
      for (let n = 0; n < 64; n++) {
        const next = call(reflectGetPrototypeOf, Reflect, [link]);
        if (next === null) break;
        const inner = unwrapped(next);
        if (inner !== undefined) {
          if (call(reflectSetPrototypeOf, Reflect, [link, inner])) {
            try {
              const named = attempt();
              if (named !== undefined) frame = firstFrame(named);
            } finally {
              call(reflectSetPrototypeOf, Reflect, [link, next]);
            }
          }
          break;
        }
        link = next;
      }
    }
    cleanStack(error, trap);
    const page = error.stack;
    if (frame === undefined || typeof page !== 'string') return error;
    let cut = call(strIndexOf, page, ['\n']);
    const header = cut < 0 ? page : call(strSlice, page, [0, cut]);
    let rest = '';
    for (let kept = 0; cut >= 0 && kept < limit - 1; kept++) {
      const next = call(strIndexOf, page, ['\n', cut + 1]);
      rest += call(strSlice, page, [cut, next < 0 ? page.length : next]);
      cut = next;
    }
    error.stack = header + frame + rest;
    return error;
  };

  {
    let fakeToString;
    const toStringHandler = guardPrototype({
      apply: function apply(target, self, args) {
        if (typeof self !== 'function') throw refusedReceiver(self, apply);
        try {
          const known = recalled(self);
          if (known !== undefined) return known;
          const text = call(target, self, args);
          if (text === NATIVE_PLAIN && typeof self === 'function') {
            const other = lookupOtherFrames(self);
            if (other !== undefined) return other;
          }
          return text;
        } catch (error) {
          throw cleanStack(error, apply);
        }
      },
    }, () => fakeToString);
    fakeToString = new NativeProxy(nativeToString, toStringHandler);
    remember(fakeToString, call(nativeToString, nativeToString, []), nativeToString);
    defineProperty(Function.prototype, 'toString', { value: fakeToString, writable: true, enumerable: false, configurable: true });
  }

  // The getters that stand in for the browser's own are ordinary accessors, not Proxies: the
  // engine inlines them, so a read costs what the browser's own getter costs. Each first calls the
  // browser's getter (a wrong receiver gets its error) and then gives the identity's value. The
  // builder of this script widens the gap before the parameters of each one this identity uses:
  // past the engine's limit for that distance the engine shows the function as native code of its
  // name wherever it shows it (toString in any realm, its own error messages), as it shows the
  // getter it stands in for. One without that gap is not used; a Proxy takes its place. The
  // browser's getter and the value are constants fixed before any page script runs, and the
  // getter is called straight through the captured Reflect.apply, so the engine turns it into a
  // plain call of the browser's getter: a bound call, a variable set later or a record to look
  // them up in each costs a page-visible 5 to 15 % more.
  const getterOf = (holder, name) => {
    const desc = holder ? getOwnDescriptor(holder, name) : undefined;
    return desc && typeof desc.get === 'function' ? desc.get : undefined;
  };
  const navigatorProto = getPrototypeOf(navigator);
  const screenProto = typeof globalThis.Screen === 'function' ? globalThis.Screen.prototype : undefined;
  const gpuInfoProto = typeof globalThis.GPUAdapterInfo === 'function' ? globalThis.GPUAdapterInfo.prototype : undefined;
  const screenShown = config.screen || {};
  const gpuShown = config.webgpu || {};
  const hardwareConcurrencyGet = getterOf(navigatorProto, 'hardwareConcurrency'), hardwareConcurrencyValue = config.hardwareConcurrency;
  const deviceMemoryGet = getterOf(navigatorProto, 'deviceMemory'), deviceMemoryValue = config.deviceMemory;
  const doNotTrackGet = getterOf(navigatorProto, 'doNotTrack'), doNotTrackValue = '1';
  const platformGet = getterOf(navigatorProto, 'platform'), platformValue = config.platform;
  const vendorGet = getterOf(gpuInfoProto, 'vendor'), vendorValue = gpuShown.vendor;
  const architectureGet = getterOf(gpuInfoProto, 'architecture'), architectureValue = gpuShown.architecture;
  const subgroupMinSizeGet = getterOf(gpuInfoProto, 'subgroupMinSize'), subgroupMinSizeValue = gpuShown.subgroupMinSize;
  const subgroupMaxSizeGet = getterOf(gpuInfoProto, 'subgroupMaxSize'), subgroupMaxSizeValue = gpuShown.subgroupMaxSize;
  const widthGet = getterOf(screenProto, 'width'), widthValue = screenShown.width;
  const availWidthGet = getterOf(screenProto, 'availWidth'), availWidthValue = screenShown.width;
  const heightGet = getterOf(screenProto, 'height'), heightValue = screenShown.height;
  const availHeightGet = getterOf(screenProto, 'availHeight'), availHeightValue = screenShown.availHeight;
  const availTopGet = getterOf(screenProto, 'availTop'), availTopValue = screenShown.availTop;
  const availLeftGet = getterOf(screenProto, 'availLeft'), availLeftValue = 0;
  const isExtendedGet = getterOf(screenProto, 'isExtended'), isExtendedValue = false;
  const devicePixelRatioGet = getterOf(globalThis, 'devicePixelRatio'), devicePixelRatioValue = screenShown.devicePixelRatio;
  const standIns = {
    get hardwareConcurrency__BRINDLECREST_GAP_hardwareConcurrency__() { try { nativeApply(hardwareConcurrencyGet, this, []); } catch (error) { throw cleanStack(error, standInOf('hardwareConcurrency')); } return hardwareConcurrencyValue; },
    get deviceMemory__BRINDLECREST_GAP_deviceMemory__() { try { nativeApply(deviceMemoryGet, this, []); } catch (error) { throw cleanStack(error, standInOf('deviceMemory')); } return deviceMemoryValue; },
    get doNotTrack__BRINDLECREST_GAP_doNotTrack__() { try { nativeApply(doNotTrackGet, this, []); } catch (error) { throw cleanStack(error, standInOf('doNotTrack')); } return doNotTrackValue; },
    get platform__BRINDLECREST_GAP_platform__() { try { nativeApply(platformGet, this, []); } catch (error) { throw cleanStack(error, standInOf('platform')); } return platformValue; },
    get vendor__BRINDLECREST_GAP_vendor__() { try { nativeApply(vendorGet, this, []); } catch (error) { throw cleanStack(error, standInOf('vendor')); } return vendorValue; },
    get architecture__BRINDLECREST_GAP_architecture__() { try { nativeApply(architectureGet, this, []); } catch (error) { throw cleanStack(error, standInOf('architecture')); } return architectureValue; },
    get subgroupMinSize__BRINDLECREST_GAP_subgroupMinSize__() { try { nativeApply(subgroupMinSizeGet, this, []); } catch (error) { throw cleanStack(error, standInOf('subgroupMinSize')); } return subgroupMinSizeValue; },
    get subgroupMaxSize__BRINDLECREST_GAP_subgroupMaxSize__() { try { nativeApply(subgroupMaxSizeGet, this, []); } catch (error) { throw cleanStack(error, standInOf('subgroupMaxSize')); } return subgroupMaxSizeValue; },
    get width__BRINDLECREST_GAP_width__() { try { nativeApply(widthGet, this, []); } catch (error) { throw cleanStack(error, standInOf('width')); } return widthValue; },
    get availWidth__BRINDLECREST_GAP_availWidth__() { try { nativeApply(availWidthGet, this, []); } catch (error) { throw cleanStack(error, standInOf('availWidth')); } return availWidthValue; },
    get height__BRINDLECREST_GAP_height__() { try { nativeApply(heightGet, this, []); } catch (error) { throw cleanStack(error, standInOf('height')); } return heightValue; },
    get availHeight__BRINDLECREST_GAP_availHeight__() { try { nativeApply(availHeightGet, this, []); } catch (error) { throw cleanStack(error, standInOf('availHeight')); } return availHeightValue; },
    get availTop__BRINDLECREST_GAP_availTop__() { try { nativeApply(availTopGet, this, []); } catch (error) { throw cleanStack(error, standInOf('availTop')); } return availTopValue; },
    get availLeft__BRINDLECREST_GAP_availLeft__() { try { nativeApply(availLeftGet, this, []); } catch (error) { throw cleanStack(error, standInOf('availLeft')); } return availLeftValue; },
    get isExtended__BRINDLECREST_GAP_isExtended__() { try { nativeApply(isExtendedGet, this, []); } catch (error) { throw cleanStack(error, standInOf('isExtended')); } return isExtendedValue; },
    get devicePixelRatio__BRINDLECREST_GAP_devicePixelRatio__() { try { nativeApply(devicePixelRatioGet, this, []); } catch (error) { throw cleanStack(error, standInOf('devicePixelRatio')); } return devicePixelRatioValue; },
  };
  // What each stand-in was made for: the browser's getter and the value.
  const madeFor = {
    hardwareConcurrency: [hardwareConcurrencyGet, hardwareConcurrencyValue],
    deviceMemory: [deviceMemoryGet, deviceMemoryValue],
    doNotTrack: [doNotTrackGet, doNotTrackValue],
    platform: [platformGet, platformValue],
    vendor: [vendorGet, vendorValue],
    architecture: [architectureGet, architectureValue],
    subgroupMinSize: [subgroupMinSizeGet, subgroupMinSizeValue],
    subgroupMaxSize: [subgroupMaxSizeGet, subgroupMaxSizeValue],
    width: [widthGet, widthValue],
    availWidth: [availWidthGet, availWidthValue],
    height: [heightGet, heightValue],
    availHeight: [availHeightGet, availHeightValue],
    availTop: [availTopGet, availTopValue],
    availLeft: [availLeftGet, availLeftValue],
    isExtended: [isExtendedGet, isExtendedValue],
    devicePixelRatio: [devicePixelRatioGet, devicePixelRatioValue],
  };
  const standInUsed = new Set();
  const standInOf = (name) => getOwnDescriptor(standIns, name).get;
  // The stand-in of `name` when it was made for this getter and value and the builder opened its
  // gap; none otherwise.
  const standInFor = (name, nativeGet, value) => {
    const desc = getOwnDescriptor(standIns, name);
    const fn = desc && desc.get;
    const made = madeFor[name];
    if (!fn || !made || made[0] !== nativeGet || made[1] !== value || call(setHas, standInUsed, [name]) ||
        call(nativeToString, fn, []) !== 'function get ' + name + '() { [native code] }') {
      return undefined;
    }
    call(setAdd, standInUsed, [name]);
    return fn;
  };

  const overrideGetter = (proto, name, value) => {
    if (!proto) return;
    const desc = getOwnDescriptor(proto, name);
    if (!desc || typeof desc.get !== 'function') return;
    const getter = standInFor(name, desc.get, value) || wrapNative(desc.get, (target, self, args) => {
      call(target, self, args);
      return value;
    });
    defineProperty(proto, name, { get: getter, set: desc.set, enumerable: desc.enumerable, configurable: desc.configurable });
  };
  const wrapMethod = (proto, name, onCall) => {
    if (!proto) return false;
    const desc = getOwnDescriptor(proto, name);
    if (!desc || typeof desc.value !== 'function') return false;
    defineProperty(proto, name, { value: wrapNative(desc.value, onCall), writable: desc.writable, enumerable: desc.enumerable, configurable: desc.configurable });
    return true;
  };

  // Navigator values.
  try {
    const navProto = getPrototypeOf(navigator);
    if (config.hardwareConcurrency !== null) overrideGetter(navProto, 'hardwareConcurrency', config.hardwareConcurrency);
    if (config.deviceMemory !== null) overrideGetter(navProto, 'deviceMemory', config.deviceMemory);
    if (config.doNotTrack === true) overrideGetter(navProto, 'doNotTrack', '1');
    // Workers take no platform override over DevTools, and a page's is undone when another
    // DevTools client attached later restores its own state after a cross-process navigation.
    if (config.platform !== null) overrideGetter(navProto, 'platform', config.platform);
  } catch (_) {}

  // WebGL adapter.
  try {
    if (config.webglVendor !== null || config.webglRenderer !== null) {
      const patch = (ctor) => {
        if (typeof ctor !== 'function') return;
        wrapMethod(ctor.prototype, 'getParameter', (target, self, args) => {
          const result = call(target, self, args);
          if (result === null || result === undefined) return result;
          if (args[0] === 0x9245 && config.webglVendor !== null) return config.webglVendor;
          if (args[0] === 0x9246 && config.webglRenderer !== null) return config.webglRenderer;
          return result;
        });
      };
      patch(globalThis.WebGLRenderingContext);
      patch(globalThis.WebGL2RenderingContext);
    }
  } catch (_) {}

  // WebGPU adapter.
  try {
    if (config.webgpu !== null) {
      const gpu = config.webgpu;
      let patched = false;
      const patchInfo = (proto) => {
        if (patched || !proto) return;
        patched = true;
        overrideGetter(proto, 'vendor', gpu.vendor);
        overrideGetter(proto, 'architecture', gpu.architecture);
        overrideGetter(proto, 'subgroupMinSize', gpu.subgroupMinSize);
        overrideGetter(proto, 'subgroupMaxSize', gpu.subgroupMaxSize);
      };
      if (typeof globalThis.GPUAdapterInfo === 'function') {
        patchInfo(globalThis.GPUAdapterInfo.prototype);
      } else if (navigator.gpu) {
        wrapMethod(getPrototypeOf(navigator.gpu), 'requestAdapter', (target, self, args) => {
          const pending = call(target, self, args);
          if (patched || !pending || typeof pending.then !== 'function') return pending;
          return pending.then((adapter) => {
            try { if (adapter && adapter.info) patchInfo(getPrototypeOf(adapter.info)); } catch (_) {}
            return adapter;
          });
        });
      }
    }
  } catch (_) {}

  // Screen and its work area.
  try {
    const scr = config.screen;
    if (scr !== null && typeof globalThis.Screen === 'function') {
      const proto = globalThis.Screen.prototype;
      // A top-level page gets the identity's screen size and pixel ratio from the browser's own
      // emulation, whose work area is the whole screen and whose screen is the only one moved;
      // a frame gets nothing from it.
      const top = typeof window !== 'undefined' && window.top === window;
      if (!top) {
        overrideGetter(proto, 'width', scr.width);
        overrideGetter(proto, 'availWidth', scr.width);
        overrideGetter(proto, 'height', scr.height);
        overrideGetter(proto, 'availLeft', 0);
      }
      if (!top || scr.availHeight !== scr.height) overrideGetter(proto, 'availHeight', scr.availHeight);
      if (!top || scr.availTop !== 0) overrideGetter(proto, 'availTop', scr.availTop);
      // One screen is the usual desktop: where the browser shows no other, its own getter stays.
      if (isExtendedGet && call(isExtendedGet, screen, []) !== false) overrideGetter(proto, 'isExtended', false);
      if (scr.devicePixelRatio !== null && !top) {
        overrideGetter(globalThis, 'devicePixelRatio', scr.devicePixelRatio);
        if (typeof Window === 'function') overrideGetter(Window.prototype, 'devicePixelRatio', scr.devicePixelRatio);
      }
      if (typeof window !== 'undefined' && !top) {
        const feature = /\(\s*((?:min-|max-)?device-(width|height))\s*:\s*([+-]?(?:\d+\.?\d*|\.\d+))\s*px\s*\)/gi;
        const rewrite = (query) => {
          let changed = false;
          const text = String(query).replace(feature, (whole, name, axis, number) => {
            const configured = axis.toLowerCase() === 'width' ? scr.width : scr.height;
            const wanted = parseFloat(number);
            const lower = name.toLowerCase();
            let ok = configured === wanted;
            if (lower.startsWith('min-')) ok = configured >= wanted;
            else if (lower.startsWith('max-')) ok = configured <= wanted;
            changed = true;
            return ok ? '(min-width: 0px)' : '(min-width: 9999999px)';
          });
          return changed ? text : null;
        };
        const owner = Object.prototype.hasOwnProperty.call(Window.prototype, 'matchMedia') ? Window.prototype : globalThis;
        wrapMethod(owner, 'matchMedia', (target, self, args) => {
          const rewritten = args.length > 0 ? rewrite(args[0]) : null;
          if (rewritten === null) return call(target, self, args);
          const asWritten = call(target, self, args);
          const decided = call(target, self, [rewritten]);
          return new NativeProxy(asWritten, {
            get(list, key) {
              if (key === 'matches') return decided.matches;
              const value = Reflect.get(list, key, list);
              return typeof value === 'function' ? value.bind(list) : value;
            },
          });
        });
      }
    }
  } catch (_) {}

  // Read-back noise.
  try {
    if (config.noiseSeed !== null) {
      const seed = config.noiseSeed >>> 0;
      const LIMIT = 4194304;
      const mix = (a, b, c) => {
        let h = (seed ^ Math.imul(a, 0x9e3779b1) ^ Math.imul(b, 0x85ebca77) ^ Math.imul(c, 0xc2b2ae3d)) >>> 0;
        h = Math.imul(h ^ (h >>> 16), 0x7feb352d) >>> 0;
        h = Math.imul(h ^ (h >>> 15), 0x846ca68b) >>> 0;
        return (h ^ (h >>> 16)) >>> 0;
      };
      const noiseRgba = (data, width, height, left, top, stride, canvasWidth) => {
        for (let y = 0; y < height; y++) {
          for (let x = 0; x < width; x++) {
            const i = (y * stride + x) * 4;
            if (data[i + 3] !== 255) continue;
            let n;
            if (left + x + 1 < canvasWidth && x + 1 < stride) n = i + 4;
            else if (x > 0) n = i - 4;
            else continue;
            if ((data[i] >> 1) === (data[n] >> 1) && (data[i + 1] >> 1) === (data[n + 1] >> 1) &&
                (data[i + 2] >> 1) === (data[n + 2] >> 1) && (data[i + 3] >> 1) === (data[n + 3] >> 1)) continue;
            const h = mix(left + x, top + y, 0x63);
            if ((h & 3) !== 0) continue;
            const c = i + ((h >>> 2) % 3);
            data[c] = (data[c] & 0xfe) | ((h >>> 8) & 1);
          }
        }
      };
      const kinds = new WeakMap();
      const remembered = (canvas) => call(wmGet, kinds, [canvas]);
      const rememberContext = (ctor) => {
        if (typeof ctor !== 'function') return;
        wrapMethod(ctor.prototype, 'getContext', (target, self, args) => {
          const ctx = call(target, self, args);
          try { if (ctx && remembered(self) === undefined) call(wmSet, kinds, [self, String(args[0])]); } catch (_) {}
          return ctx;
        });
      };
      const HTMLCanvas = globalThis.HTMLCanvasElement;
      const Offscreen = globalThis.OffscreenCanvas;
      const nativeOf = (ctor, name) => (typeof ctor === 'function' && ctor.prototype ? getOwnDescriptor(ctor.prototype, name) : undefined);
      const grab = (ctor, name) => { const d = nativeOf(ctor, name); return d && typeof d.value === 'function' ? d.value : undefined; };
      const nativeGetContextHtml = grab(HTMLCanvas, 'getContext');
      const nativeGetContextOff = grab(Offscreen, 'getContext');
      const nativeCreateElement = typeof Document === 'function' ? grab(Document, 'createElement') : undefined;
      const C2D = globalThis.CanvasRenderingContext2D;
      const O2D = globalThis.OffscreenCanvasRenderingContext2D;
      const nativeGetImageData2d = grab(C2D, 'getImageData');
      const nativeGetImageDataOff = grab(O2D, 'getImageData');
      const nativePutImageData2d = grab(C2D, 'putImageData');
      const nativePutImageDataOff = grab(O2D, 'putImageData');
      const nativeCreateImageData2d = grab(C2D, 'createImageData');
      const nativeCreateImageDataOff = grab(O2D, 'createImageData');
      const nativeDrawImage2d = grab(C2D, 'drawImage');
      const nativeDrawImageOff = grab(O2D, 'drawImage');
      rememberContext(HTMLCanvas);
      rememberContext(Offscreen);

      const noisedCopy = (canvas) => {
        const kind = remembered(canvas);
        const width = canvas.width, height = canvas.height;
        if (kind === undefined || !width || !height || width * height > LIMIT) return null;
        const offscreen = typeof Offscreen === 'function' && canvas instanceof Offscreen;
        const getCtx = offscreen ? nativeGetContextOff : nativeGetContextHtml;
        const getImg = offscreen ? nativeGetImageDataOff : nativeGetImageData2d;
        const putImg = offscreen ? nativePutImageDataOff : nativePutImageData2d;
        const makeImg = offscreen ? nativeCreateImageDataOff : nativeCreateImageData2d;
        const draw = offscreen ? nativeDrawImageOff : nativeDrawImage2d;
        if (!getCtx || !getImg || !putImg || !makeImg || !draw || (!offscreen && !nativeCreateElement)) return null;
        let copy;
        if (offscreen) copy = new Offscreen(width, height);
        else { copy = call(nativeCreateElement, document, ['canvas']); copy.width = width; copy.height = height; }
        const copyCtx = call(getCtx, copy, ['2d']);
        if (!copyCtx) return null;
        let region;
        if (kind === '2d') {
          const own = call(getCtx, canvas, ['2d']);
          if (!own) return null;
          region = call(getImg, own, [0, 0, width + 1, height]);
        } else {
          call(draw, copyCtx, [canvas, 0, 0]);
          region = call(getImg, copyCtx, [0, 0, width + 1, height]);
        }
        noiseRgba(region.data, width, height, 0, 0, width + 1, width);
        const out = call(makeImg, copyCtx, [width, height]);
        for (let y = 0; y < height; y++) {
          out.data.set(region.data.subarray(y * (width + 1) * 4, (y * (width + 1) + width) * 4), y * width * 4);
        }
        call(putImg, copyCtx, [out, 0, 0]);
        return copy;
      };
      const wrapExport = (ctor, name) => {
        if (typeof ctor !== 'function') return;
        wrapMethod(ctor.prototype, name, (target, self, args) => {
          let copy = null;
          try { copy = noisedCopy(self); } catch (_) { copy = null; }
          if (copy !== null) {
            try { return call(target, copy, args); } catch (_) {}
          }
          return call(target, self, args);
        });
      };
      wrapExport(HTMLCanvas, 'toDataURL');
      wrapExport(HTMLCanvas, 'toBlob');
      wrapExport(Offscreen, 'convertToBlob');

      const wrapGetImageData = (ctor, nativeRead) => {
        if (typeof ctor !== 'function' || !nativeRead) return;
        wrapMethod(ctor.prototype, 'getImageData', (target, self, args) => {
          const result = call(target, self, args);
          try {
            const w = result.width, h = result.height;
            if (args[2] > 0 && args[3] > 0 && w * h <= LIMIT && result.data instanceof Uint8ClampedArray) {
              const wider = [args[0], args[1], w + 1, h];
              if (args.length > 4) wider.push(args[4]);
              const region = call(target, self, wider);
              const x = Math.trunc(args[0]), y = Math.trunc(args[1]);
              const canvasWidth = self.canvas ? self.canvas.width : x + w;
              noiseRgba(region.data, w, h, x, y, w + 1, canvasWidth);
              for (let row = 0; row < h; row++) {
                result.data.set(region.data.subarray(row * (w + 1) * 4, (row * (w + 1) + w) * 4), row * w * 4);
              }
            }
          } catch (_) {}
          return result;
        });
      };
      wrapGetImageData(C2D, nativeGetImageData2d);
      wrapGetImageData(O2D, nativeGetImageDataOff);

      const wrapReadPixels = (ctor) => {
        if (typeof ctor !== 'function') return;
        wrapMethod(ctor.prototype, 'readPixels', (target, self, args) => {
          const result = call(target, self, args);
          try {
            const [x, y, w, h, format, type, dest] = args;
            if (format === 0x1908 && type === 0x1401 && dest instanceof Uint8Array && w * h > 0 &&
                w * h <= LIMIT && dest.length >= w * h * 4) {
              noiseRgba(dest, w, h, x, y, w, x + w);
            }
          } catch (_) {}
          return result;
        });
      };
      wrapReadPixels(globalThis.WebGLRenderingContext);
      wrapReadPixels(globalThis.WebGL2RenderingContext);

      const AB = globalThis.AudioBuffer;
      if (typeof AB === 'function') {
        const noisedArrays = new WeakSet();
        const wsHas = WeakSet.prototype.has, wsAdd = WeakSet.prototype.add;
        const f32 = new Float32Array(1);
        const u32 = new Uint32Array(f32.buffer);
        const noiseSamples = (samples, channel) => {
          if (call(wsHas, noisedArrays, [samples])) return;
          call(wsAdd, noisedArrays, [samples]);
          for (let i = 0; i < samples.length; i++) {
            const v = samples[i];
            if (v === 0 || !Number.isFinite(v)) continue;
            f32[0] = v;
            u32[0] = (u32[0] & 0xfffffffe) | (mix(channel, i, 0xa7) & 1);
            samples[i] = f32[0];
          }
        };
        const nativeGetChannelData = grab(AB, 'getChannelData');
        const wrapped = wrapMethod(AB.prototype, 'getChannelData', (target, self, args) => {
          const samples = call(target, self, args);
          try { noiseSamples(samples, args[0] >>> 0); } catch (_) {}
          return samples;
        });
        if (wrapped) {
          wrapMethod(AB.prototype, 'copyFromChannel', (target, self, args) => {
            try { noiseSamples(call(nativeGetChannelData, self, [args[1]]), args[1] >>> 0); } catch (_) {}
            return call(target, self, args);
          });
        }
      }
      const AN = globalThis.AnalyserNode;
      if (typeof AN === 'function') {
        wrapMethod(AN.prototype, 'getFloatFrequencyData', (target, self, args) => {
          const result = call(target, self, args);
          try {
            const arr = args[0];
            for (let i = 0; i < arr.length; i++) {
              if (Number.isFinite(arr[i])) arr[i] += ((mix(i, 0x51, 0xf3) & 0xffff) / 0xffff - 0.5) * 0.0001;
            }
          } catch (_) {}
          return result;
        });
      }
    }
  } catch (_) {}
})();