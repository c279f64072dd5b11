#pragma once

#include <memory>
#include <string>
#include <string_view>

#include <boost/asio/awaitable.hpp>

#include "core/async/watch.hpp"

namespace brindlecrest::browser::launch {

// What the browser's own output has said about its DevTools endpoint. The browser prints
// "DevTools listening on ws://..." the moment its endpoint listens, whatever the port (it writes
// no announcement file for a fixed one), and "Cannot start http server for devtools." when it
// could bind none.
enum class EndpointNotice {
  Waiting,    // nothing yet
  Listening,  // the endpoint accepts connections
  Refused,    // the browser runs without an endpoint
  Closed,     // the output ended before either
};

// Reads the output's lines, fed in whatever pieces the pipe gives, for the endpoint's notice.
// The first notice stays: what the browser prints later is not looked at.
class EndpointNoticeScanner {
 public:
  EndpointNotice feed(std::string_view bytes);
  // At the end of the output.
  EndpointNotice close();
  EndpointNotice notice() const { return notice_; }
  // The browser-level WebSocket address the Listening notice gave ("ws://..."); empty before.
  const std::string& endpoint_url() const { return url_; }

 private:
  std::string line_;  // the current line's beginning, bounded
  std::string url_;
  EndpointNotice notice_ = EndpointNotice::Waiting;
};

// The read end of the pipe that a launched browser writes its stderr to. It is read from the
// spawn on for the whole of the browser's life, since a pipe nobody reads would stop the browser
// once full; nothing reads the lines beyond the notice, so they are dropped.
class BrowserOutput {
 public:
  // Takes the descriptor; -1 stands for a browser without output to read (always Closed).
  explicit BrowserOutput(int fd);
  ~BrowserOutput();
  BrowserOutput(const BrowserOutput&) = delete;
  BrowserOutput& operator=(const BrowserOutput&) = delete;

  // The pipe while the launcher watches it itself; -1 once the drain has it.
  int fd() const { return fd_; }
  // Reads what the pipe holds now, without blocking and at most a bounded share, until the
  // notice; before the drain starts.
  EndpointNotice read_available();
  EndpointNotice notice() const { return tx_.borrow(); }
  // The address the Listening notice gave; read it once notice() or notice_given() has said
  // Listening (it is set before the notice is published and never changes after).
  std::string endpoint_url() const { return notice() == EndpointNotice::Listening ? scanner_.endpoint_url() : ""; }
  // Suspends until the notice is no longer Waiting (at once when it is not) and gives it.
  boost::asio::awaitable<EndpointNotice> notice_given() const;

  // Reads the pipe until its end (every process of the browser gone), on the caller's
  // executor; the notice follows what it reads. Started once, after the launcher's own reads.
  static boost::asio::awaitable<void> drain(std::shared_ptr<BrowserOutput> self);

 private:
  void publish();

  int fd_ = -1;
  EndpointNoticeScanner scanner_;
  core::async::watch::Sender<EndpointNotice> tx_;
};

}  // namespace brindlecrest::browser::launch
