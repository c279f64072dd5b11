#pragma once

// The runs the tool server hands to this desktop over its socket: started and cancelled through
// the command table as the front end's are, so that they take the same road (the profile's
// reservation, the busy mark of its browser, the safety gate, the grant of the workflow's
// origin) and show in the run center. The tool server cancels only runs it started, and starts
// none while the user has switched it off. It also hands over the tabs of the assistant's it
// opens, which the desktop then fences for as long as they live, after the tool server too.

#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <string>

#include <boost/asio/awaitable.hpp>

#include "desktop/ipc/dispatcher.hpp"

namespace brindlecrest::desktop::services {
class ProfilePages;
}

namespace brindlecrest::desktop {

class ToolServerRuns {
 public:
  // `dispatcher` outlives this.
  ToolServerRuns(const ipc::Dispatcher& dispatcher, std::shared_ptr<const services::ProfilePages> pages)
      : dispatcher_(dispatcher), pages_(std::move(pages)) {}

  // The answer line to a request line; none for a line that is no run request.
  boost::asio::awaitable<std::optional<std::string>> answer(std::string line);

 private:
  boost::asio::awaitable<ipc::Answer> call(std::string command, std::string payload);
  boost::asio::awaitable<bool> switched_on();
  // Whether the desktop holds no profile of that id.
  boost::asio::awaitable<bool> unknown_profile(std::string profile_id);

  const ipc::Dispatcher& dispatcher_;
  std::shared_ptr<const services::ProfilePages> pages_;
  std::mutex mu_;
  std::set<std::string> started_;  // run ids started for the tool server
};

}  // namespace brindlecrest::desktop
