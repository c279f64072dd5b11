(() => new Promise((resolve, reject) => {
  const timeoutMs = __TIMEOUT_MS__;
  const message = __MESSAGE__;
  const started = Date.now();
  const check = () => __CHECK__;
  const poll = () => {
    let state = null;
    try {
      state = check();
    } catch (e) {
      state = null;
    }
    if (state && state.satisfied === true) {
      resolve(true);
      return;
    }
    if (Date.now() - started >= timeoutMs) {
      reject(new Error(message));
      return;
    }
    setTimeout(poll, 100);
  };
  poll();
}))()
