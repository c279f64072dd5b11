#include "desktop/dto/event_payloads.hpp"

namespace brindlecrest::desktop::dto {

ProfileEventStatus ProfileStatusChangedEvent::running_in(SessionMode mode) {
  return mode == SessionMode::Light ? ProfileEventStatus::RunningLight : ProfileEventStatus::RunningChromium;
}

void FailedNodes::record(const std::string& run_id, Entry entry) {
  std::lock_guard lock(mutex_);
  if (entries_.size() >= kMaxRuns) entries_.clear();
  entries_.insert_or_assign(run_id, std::move(entry));
}

std::optional<FailedNodes::Entry> FailedNodes::find(const std::string& run_id) const {
  std::lock_guard lock(mutex_);
  auto it = entries_.find(run_id);
  if (it == entries_.end()) return std::nullopt;
  return it->second;
}

std::size_t FailedNodes::size() const {
  std::lock_guard lock(mutex_);
  return entries_.size();
}

NodeStatusReporter::NodeStatusReporter(Emit emit, std::string run_id, std::string profile_id, std::string flow_id,
                                       std::shared_ptr<FailedNodes> failed_nodes)
    : emit_(std::move(emit)),
      run_id_(std::move(run_id)),
      profile_id_(std::move(profile_id)),
      flow_id_(std::move(flow_id)),
      failed_nodes_(std::move(failed_nodes)) {}

void NodeStatusReporter::operator()(std::string node_id, NodeState state, std::optional<std::string> message,
                                    std::optional<proto::TargetFallback> target_fallback) const {
  if (state == NodeState::Failed && failed_nodes_) failed_nodes_->record(run_id_, {node_id, message});
  if (!emit_) return;
  WorkflowNodeStatusEvent event{
      run_id_, profile_id_, flow_id_, std::move(node_id), state, std::move(message), target_fallback};
  emit_(kWorkflowNodeStatus, core::json::write_text(event));
}

}  // namespace brindlecrest::desktop::dto
