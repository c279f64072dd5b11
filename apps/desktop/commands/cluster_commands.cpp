// The cluster node commands with their arguments, replies and bodies. The node list, adding,
// removing and pinning run on the calling thread; the scan of a host's key is a task.

#include "desktop/commands/cluster_commands.hpp"

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <tuple>
#include <vector>

#include "desktop/dto/run_records.hpp"
#include "desktop/commands/state_services.hpp"
#include "desktop/services/system/cluster.hpp"

namespace brindlecrest::desktop::commands {

namespace {

namespace dto = desktop::dto;
namespace services = desktop::services;

struct ListClusterNodes {
  static constexpr std::string_view name = "list_cluster_nodes";
  static constexpr std::array<std::string_view, 0> keys = {};
  using Args = std::tuple<>;
  using Reply = std::vector<dto::ClusterNodeDto>;
  static constexpr ipc::Mode mode = ipc::Mode::Inline;
  static ipc::CommandResult<Reply> run(const ipc::CommandContext& ctx) { return services_of(ctx).cluster->list(); }
};

struct AddClusterNode {
  static constexpr std::string_view name = "add_cluster_node";
  static constexpr std::array<std::string_view, 6> keys = {"host",    "sshPort", "sshUser",
                                                           "keyPath", "alias",   "hostKeyFingerprint"};
  using Args = std::tuple<std::string, std::uint16_t, std::string, std::optional<std::string>,
                          std::optional<std::string>, std::string>;
  using Reply = dto::ClusterNodeDto;
  static constexpr ipc::Mode mode = ipc::Mode::Inline;
  static ipc::CommandResult<Reply> run(const ipc::CommandContext& ctx, std::string host, std::uint16_t port,
                                       std::string user, std::optional<std::string> key_path,
                                       std::optional<std::string> alias, std::string fingerprint) {
    auto added = services_of(ctx).cluster->add({.host = std::move(host),
                                                     .ssh_port = port,
                                                     .ssh_user = std::move(user),
                                                     .key_path = key_path.value_or(""),
                                                     .alias = std::move(alias),
                                                     .host_key_fingerprint = std::move(fingerprint)});
    if (!added) return core::Err(from_refusal(added.error()));
    return std::move(added).value();
  }
};

struct RemoveClusterNode {
  static constexpr std::string_view name = "remove_cluster_node";
  static constexpr std::array<std::string_view, 1> keys = {"nodeId"};
  using Args = std::tuple<std::string>;
  using Reply = bool;
  static constexpr ipc::Mode mode = ipc::Mode::Inline;
  static ipc::CommandResult<Reply> run(const ipc::CommandContext& ctx, std::string node_id) {
    if (!services_of(ctx).cluster->remove(node_id))
      return core::Err(dto::AppErrorDto::not_found("Cluster node " + node_id + " not found"));
    return true;
  }
};

struct ProbeHostKey {
  static constexpr std::string_view name = "probe_host_key";
  static constexpr std::array<std::string_view, 2> keys = {"host", "sshPort"};
  using Args = std::tuple<std::string, std::uint16_t>;
  using Reply = std::string;
  static constexpr ipc::Mode mode = ipc::Mode::Blocking;
  static ipc::CommandResult<Reply> run(const ipc::CommandContext& ctx, std::string host, std::uint16_t port) {
    auto cluster = services_of(ctx).cluster;
    auto found = cluster->probe_host_key(host, port);
    if (!found) return core::Err(from_refusal(found.error()));
    return std::move(found).value();
  }
};

struct ConfirmHostKey {
  static constexpr std::string_view name = "confirm_host_key";
  static constexpr std::array<std::string_view, 3> keys = {"host", "sshPort", "fingerprint"};
  using Args = std::tuple<std::string, std::uint16_t, std::string>;
  using Reply = bool;
  static constexpr ipc::Mode mode = ipc::Mode::Inline;
  static ipc::CommandResult<Reply> run(const ipc::CommandContext& ctx, std::string host, std::uint16_t port,
                                       std::string fingerprint) {
    auto pinned = services_of(ctx).cluster->confirm_host_key(host, port, fingerprint);
    if (!pinned) return core::Err(from_refusal(pinned.error()));
    return true;
  }
};

}  // namespace

constexpr ipc::CommandEntry kListClusterNodes = ipc::command_entry<ListClusterNodes>();
constexpr ipc::CommandEntry kAddClusterNode = ipc::command_entry<AddClusterNode>();
constexpr ipc::CommandEntry kRemoveClusterNode = ipc::command_entry<RemoveClusterNode>();
constexpr ipc::CommandEntry kProbeHostKey = ipc::command_entry<ProbeHostKey>();
constexpr ipc::CommandEntry kConfirmHostKey = ipc::command_entry<ConfirmHostKey>();

}  // namespace brindlecrest::desktop::commands
