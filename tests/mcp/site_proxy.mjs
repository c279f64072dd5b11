// How the tests' browsers reach the tests' sites: under names of the public web (*.test), through
// a SOCKS5 proxy of the test's own on the loopback, the way a profile reaches the web through
// its proxy. The browser hands the name to the proxy, which dials the loopback on the asked port,
// so the browser counts neither the name nor where the page came from as this computer's. Any
// other name is refused by the proxy: nothing leaves the loopback, whatever a page asks for.
//
// One name goes round the proxy and is mapped to the loopback in the browser, as a hosts entry
// would map it: `direct.test`, a name that leads to this computer.
//
// The proxy is the way to the web, as the desktop's relay is: the browser counts the pages that
// come through it as the web's (the desktop says the same of its relay at launch), so that its
// own local-network checks judge what such a page asks of this computer.

import net from 'node:net';

const proxy = net.createServer((socket) => {
  socket.on('error', () => socket.destroy());
  let buffered = Buffer.alloc(0);
  let stage = 'greeting';
  const onData = (chunk) => {
    buffered = Buffer.concat([buffered, chunk]);
    if (stage === 'greeting') {
      if (buffered.length < 2 || buffered.length < 2 + buffered[1]) return;
      buffered = buffered.subarray(2 + buffered[1]);
      socket.write(Buffer.from([5, 0]));
      stage = 'request';
    }
    if (stage !== 'request' || buffered.length < 5) return;
    const kind = buffered[3];
    const hostEnd = kind === 3 ? 5 + buffered[4] : kind === 1 ? 8 : 20;
    if (buffered.length < hostEnd + 2) return;
    const host = kind === 3 ? buffered.subarray(5, hostEnd).toString('latin1') : '';
    const port = buffered.readUInt16BE(hostEnd);
    const rest = buffered.subarray(hostEnd + 2);
    socket.off('data', onData);
    stage = 'done';
    const refuse = () => socket.end(Buffer.from([5, 2, 0, 1, 0, 0, 0, 0, 0, 0]));
    if (!host.toLowerCase().endsWith('.test')) return refuse();
    const upstream = net.connect(port, '127.0.0.1', () => {
      socket.write(Buffer.from([5, 0, 0, 1, 127, 0, 0, 1, 0, 0]));
      if (rest.length) upstream.write(rest);
      socket.pipe(upstream).pipe(socket);
    });
    upstream.on('error', () => (socket.writable ? refuse() : socket.destroy()));
    socket.on('close', () => upstream.destroy());
  };
  socket.on('data', onData);
});
await new Promise((resolve) => proxy.listen(0, '127.0.0.1', resolve));
proxy.unref();

export const proxyPort = proxy.address().port;
// The switches of a browser that reaches the tests' sites.
export const siteArgs = [
  `--proxy-server=socks5://127.0.0.1:${proxyPort}`,
  '--proxy-bypass-list=direct.test',
  '--host-resolver-rules=MAP direct.test 127.0.0.1',
  `--ip-address-space-overrides=127.0.0.1:${proxyPort}=public`,
];
