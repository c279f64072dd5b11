// The commands of this family are declared here with their arguments and replies; those
// whose service is not part of this build yet answer that they are not available.

#include "desktop/commands/cluster_commands.hpp"

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <tuple>
#include <vector>

#include "desktop/dto/run_records.hpp"

namespace brindlecrest::desktop::commands {

namespace {

namespace dto = desktop::dto;

struct ListClusterNodes {
  static constexpr std::string_view name = "list_cluster_nodes";
  static constexpr std::array<std::string_view, 0> keys = {};
  using Args = std::tuple<>;
  using Reply = std::vector<dto::ClusterNodeDto>;
  static constexpr ipc::Mode mode = ipc::Mode::Inline;
};

struct AddClusterNode {
  static constexpr std::string_view name = "add_cluster_node";
  static constexpr std::array<std::string_view, 6> keys = {"host", "sshPort", "sshUser", "keyPath", "alias", "hostKeyFingerprint"};
  using Args = std::tuple<std::string, std::uint16_t, std::string, std::optional<std::string>, std::optional<std::string>, std::string>;
  using Reply = dto::ClusterNodeDto;
  static constexpr ipc::Mode mode = ipc::Mode::Inline;
};

struct RemoveClusterNode {
  static constexpr std::string_view name = "remove_cluster_node";
  static constexpr std::array<std::string_view, 1> keys = {"nodeId"};
  using Args = std::tuple<std::string>;
  using Reply = bool;
  static constexpr ipc::Mode mode = ipc::Mode::Inline;
};

struct ProbeHostKey {
  static constexpr std::string_view name = "probe_host_key";
  static constexpr std::array<std::string_view, 2> keys = {"host", "sshPort"};
  using Args = std::tuple<std::string, std::uint16_t>;
  using Reply = std::string;
};

struct ConfirmHostKey {
  static constexpr std::string_view name = "confirm_host_key";
  static constexpr std::array<std::string_view, 3> keys = {"host", "sshPort", "fingerprint"};
  using Args = std::tuple<std::string, std::uint16_t, std::string>;
  using Reply = bool;
  static constexpr ipc::Mode mode = ipc::Mode::Inline;
};

}  // namespace

constexpr ipc::CommandEntry kListClusterNodes = ipc::command_entry<ListClusterNodes>();
constexpr ipc::CommandEntry kAddClusterNode = ipc::command_entry<AddClusterNode>();
constexpr ipc::CommandEntry kRemoveClusterNode = ipc::command_entry<RemoveClusterNode>();
constexpr ipc::CommandEntry kProbeHostKey = ipc::command_entry<ProbeHostKey>();
constexpr ipc::CommandEntry kConfirmHostKey = ipc::command_entry<ConfirmHostKey>();

}  // namespace brindlecrest::desktop::commands
