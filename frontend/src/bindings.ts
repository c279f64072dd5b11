// Written by `brindlecrest --export-bindings`: the back end's commands, events and types.
// Do not edit by hand; CI regenerates this file and fails when it differs.

import { emit as __emit, invoke as __invoke, listen as __listen, once as __once } from "./ipc/bridge";
import type { UnlistenFn as __UnlistenFn } from "./ipc/bridge";

export type Result<T, E> = { status: "ok"; data: T } | { status: "error"; error: E };
export type JsonValue = null | boolean | number | string | JsonValue[] | { [key in string]: JsonValue };

async function __call<T>(command: string, args?: Record<string, unknown>): Promise<Result<T, AppErrorDto>> {
  try {
    return { status: "ok", data: (await __invoke(command, args)) as T };
  } catch (e) {
    // A failure of the bridge itself (a script error) is not the command's answer.
    if (e instanceof Error) throw e;
    return { status: "error", error: e as AppErrorDto };
  }
}

type __EventApi<T> = {
  listen: (cb: (event: { event: string; payload: T }) => void) => Promise<__UnlistenFn>;
  once: (cb: (event: { event: string; payload: T }) => void) => Promise<__UnlistenFn>;
  emit: (payload: T) => Promise<void>;
};
type __Event<T> = __EventApi<T> & ((window: string) => __EventApi<T>);

function __event<T>(name: string): __Event<T> {
  const api = (window?: string): __EventApi<T> => ({
    listen: (cb) => __listen<T>(name, cb, window),
    once: (cb) => __once<T>(name, cb, window),
    emit: (payload) => __emit(name, payload, window),
  });
  return Object.assign((window: string) => api(window), api());
}

export const commands = {
  listProfiles(query: ProfileQuery): Promise<Result<ProfileListResponse, AppErrorDto>> {
    return __call("list_profiles", { query });
  },
  getProfile(profileId: string): Promise<Result<ProfileDto, AppErrorDto>> {
    return __call("get_profile", { profileId });
  },
  createProfile(req: CreateProfileDto): Promise<Result<ProfileDto, AppErrorDto>> {
    return __call("create_profile", { req });
  },
  updateProfile(req: UpdateProfileDto): Promise<Result<ProfileDto, AppErrorDto>> {
    return __call("update_profile", { req });
  },
  deleteProfiles(profileIds: string[]): Promise<Result<number, AppErrorDto>> {
    return __call("delete_profiles", { profileIds });
  },
  batchImportProfiles(rows: ImportProfileDto[]): Promise<Result<ImportSummary, AppErrorDto>> {
    return __call("batch_import_profiles", { rows });
  },
  /**
   * Parses the first worksheet of an `.xlsx` workbook into a header-keyed text table.
   */
  parseXlsxTable(fileBytes: string): Promise<Result<SpreadsheetTableDto, AppErrorDto>> {
    return __call("parse_xlsx_table", { fileBytes });
  },
  exportProfilesCsv(profileIds: string[] | null): Promise<Result<string, AppErrorDto>> {
    return __call("export_profiles_csv", { profileIds });
  },
  batchAssignGroup(profileIds: string[], groupName: string): Promise<Result<number, AppErrorDto>> {
    return __call("batch_assign_group", { profileIds, groupName });
  },
  batchCloneProfiles(req: BatchCloneRequestDto): Promise<Result<BatchCloneSummaryDto, AppErrorDto>> {
    return __call("batch_clone_profiles", { req });
  },
  focusProfileWindow(profileId: string): Promise<Result<null, AppErrorDto>> {
    return __call("focus_profile_window", { profileId });
  },
  tileBrowserWindows(profileIds: string[]): Promise<Result<number, AppErrorDto>> {
    return __call("tile_browser_windows", { profileIds });
  },
  startProfile(profileId: string, mode: string, customUrl: string | null): Promise<Result<ActiveSessionInfo, AppErrorDto>> {
    return __call("start_profile", { profileId, mode, customUrl });
  },
  stopProfile(profileId: string): Promise<Result<null, AppErrorDto>> {
    return __call("stop_profile", { profileId });
  },
  stopAllProfiles(): Promise<Result<number, AppErrorDto>> {
    return __call("stop_all_profiles");
  },
  batchNavigate(profileIds: string[], url: string): Promise<Result<BatchNavigateResult, AppErrorDto>> {
    return __call("batch_navigate", { profileIds, url });
  },
  batchExecuteMacro(profileIds: string[], sequenceId: string): Promise<Result<BatchMacroResult, AppErrorDto>> {
    return __call("batch_execute_macro", { profileIds, sequenceId });
  },
  testProxy(proxy: ProxyConfigDto): Promise<Result<ProxyTestResult, AppErrorDto>> {
    return __call("test_proxy", { proxy });
  },
  batchTestProxies(proxies: ProxyConfigDto[]): Promise<Result<ProxyTestResult[], AppErrorDto>> {
    return __call("batch_test_proxies", { proxies });
  },
  listSavedProxies(): Promise<Result<SavedProxyDto[], AppErrorDto>> {
    return __call("list_saved_proxies");
  },
  saveProxies(entries: SaveProxyInput[]): Promise<Result<SaveProxiesResultDto, AppErrorDto>> {
    return __call("save_proxies", { entries });
  },
  updateSavedProxy(id: string, proxy: ProxyConfigDto, label: string | null): Promise<Result<SavedProxyDto, AppErrorDto>> {
    return __call("update_saved_proxy", { id, proxy, label });
  },
  deleteSavedProxies(ids: string[]): Promise<Result<number, AppErrorDto>> {
    return __call("delete_saved_proxies", { ids });
  },
  testSavedProxies(ids: string[]): Promise<Result<SavedProxyDto[], AppErrorDto>> {
    return __call("test_saved_proxies", { ids });
  },
  assignSavedProxy(proxyId: string, profileIds: string[]): Promise<Result<number, AppErrorDto>> {
    return __call("assign_saved_proxy", { proxyId, profileIds });
  },
  getSystemMetrics(): Promise<Result<SystemMetricsPayload, AppErrorDto>> {
    return __call("get_system_metrics");
  },
  logClientConsole(lines: string[]): Promise<Result<null, AppErrorDto>> {
    return __call("log_client_console", { lines });
  },
  logClientError(payload: ClientErrorPayload): Promise<Result<null, AppErrorDto>> {
    return __call("log_client_error", { payload });
  },
  getRecentLogs(limit: number | null): Promise<Result<string[], AppErrorDto>> {
    return __call("get_recent_logs", { limit });
  },
  exportBugReport(): Promise<Result<string, AppErrorDto>> {
    return __call("export_bug_report");
  },
  openDataFolder(): Promise<Result<null, AppErrorDto>> {
    return __call("open_data_folder");
  },
  /**
   * Reports the installed Chromium build, so the UI offers the version that actually runs.
   */
  getBrowserRuntimeInfo(): Promise<Result<BrowserRuntimeInfoDto, AppErrorDto>> {
    return __call("get_browser_runtime_info");
  },
  /**
   * Zooms the whole interface of the window that calls it, like a browser's page zoom.
   * The factor is not stored here: each window applies its own saved choice when it loads.
   */
  setUiZoom(factor: number): Promise<Result<null, AppErrorDto>> {
    return __call("set_ui_zoom", { factor });
  },
  startInspector(profileId: string): Promise<Result<boolean, AppErrorDto>> {
    return __call("start_inspector", { profileId });
  },
  stopInspector(profileId: string): Promise<Result<boolean, AppErrorDto>> {
    return __call("stop_inspector", { profileId });
  },
  testHighlightSelector(profileId: string, selector: TriSelector): Promise<Result<boolean, AppErrorDto>> {
    return __call("test_highlight_selector", { profileId, selector });
  },
  startMacroRecording(profileId: string): Promise<Result<boolean, AppErrorDto>> {
    return __call("start_macro_recording", { profileId });
  },
  stopMacroRecording(profileId: string): Promise<Result<MacroSequence, AppErrorDto>> {
    return __call("stop_macro_recording", { profileId });
  },
  cancelMacroRecording(profileId: string): Promise<Result<null, AppErrorDto>> {
    return __call("cancel_macro_recording", { profileId });
  },
  getRecorderStatus(profileId: string): Promise<Result<RecorderStatus, AppErrorDto>> {
    return __call("get_recorder_status", { profileId });
  },
  executeMacroStep(profileId: string, action: MacroStepInput): Promise<Result<MacroStepResult, AppErrorDto>> {
    return __call("execute_macro_step", { profileId, action });
  },
  executeMacroSequence(profileId: string, sequence: MacroSequence): Promise<Result<MacroExecutionReport, AppErrorDto>> {
    return __call("execute_macro_sequence", { profileId, sequence });
  },
  pauseMacroSequence(sequenceId: string, profileId: string | null): Promise<Result<boolean, AppErrorDto>> {
    return __call("pause_macro_sequence", { sequenceId, profileId });
  },
  resumeMacroSequence(sequenceId: string, profileId: string | null): Promise<Result<boolean, AppErrorDto>> {
    return __call("resume_macro_sequence", { sequenceId, profileId });
  },
  stopMacroSequence(sequenceId: string, profileId: string | null): Promise<Result<boolean, AppErrorDto>> {
    return __call("stop_macro_sequence", { sequenceId, profileId });
  },
  cmdGcCasStorage(dryRun: boolean, gracePeriodMins: number): Promise<Result<CasGcReport, AppErrorDto>> {
    return __call("cmd_gc_cas_storage", { dryRun, gracePeriodMins });
  },
  cmdGetCasStats(): Promise<Result<CasStatsDto, AppErrorDto>> {
    return __call("cmd_get_cas_stats");
  },
  cmdGetAppSettings(): Promise<Result<AppSettings, AppErrorDto>> {
    return __call("cmd_get_app_settings");
  },
  cmdSaveAppSettings(settings: AppSettings): Promise<Result<AppSettings, AppErrorDto>> {
    return __call("cmd_save_app_settings", { settings });
  },
  /**
   * The user's telemetry choices (`decided == false` until the first-run question is answered).
   */
  getTelemetryConsent(): Promise<Result<TelemetryConsent, AppErrorDto>> {
    return __call("get_telemetry_consent");
  },
  /**
   * Stores the user's choices; turning a kind off removes its queued events.
   */
  setTelemetryConsent(crashReports: boolean, usageAnalytics: boolean): Promise<Result<TelemetryConsent, AppErrorDto>> {
    return __call("set_telemetry_consent", { crashReports, usageAnalytics });
  },
  /**
   * The locally queued events, so the user can see exactly what would be sent.
   */
  getPendingTelemetry(limit: number | null): Promise<Result<TelemetryQueueDto, AppErrorDto>> {
    return __call("get_pending_telemetry", { limit });
  },
  /**
   * Deletes every queued event and replaces the install id.
   */
  deleteTelemetryData(): Promise<Result<TelemetryConsent, AppErrorDto>> {
    return __call("delete_telemetry_data");
  },
  writeUpdateRestoreState(payload: UpdateRestorePayload): Promise<Result<null, AppErrorDto>> {
    return __call("write_update_restore_state", { payload });
  },
  takeUpdateRestoreState(): Promise<Result<UpdateRestorePayload | null, AppErrorDto>> {
    return __call("take_update_restore_state");
  },
  getUpdateRestartInventory(): Promise<Result<UpdateRestartProfile[], AppErrorDto>> {
    return __call("get_update_restart_inventory");
  },
  prepareUpdateRestart(): Promise<Result<UpdateRestartReport, AppErrorDto>> {
    return __call("prepare_update_restart");
  },
  deleteUpdateRestoreState(): Promise<Result<null, AppErrorDto>> {
    return __call("delete_update_restore_state");
  },
  setTrayLabels(labels: TrayLabels, language: string | null): Promise<Result<null, AppErrorDto>> {
    return __call("set_tray_labels", { labels, language });
  },
  saveMacroSequence(sequence: MacroSequence): Promise<Result<string, AppErrorDto>> {
    return __call("save_macro_sequence", { sequence });
  },
  deleteMacroSequence(sequenceId: string): Promise<Result<boolean, AppErrorDto>> {
    return __call("delete_macro_sequence", { sequenceId });
  },
  listMacroSequences(profileId: string | null): Promise<Result<MacroSequence[], AppErrorDto>> {
    return __call("list_macro_sequences", { profileId });
  },
  auditMacroSequence(sequence: MacroSequence): Promise<Result<MacroHealthReport, AppErrorDto>> {
    return __call("audit_macro_sequence", { sequence });
  },
  validateMacroSequence(sequence: MacroSequence): Promise<Result<MacroValidationReport, AppErrorDto>> {
    return __call("validate_macro_sequence", { sequence });
  },
  getMacroExecutionPlan(sequence: MacroSequence): Promise<Result<MacroExecutionPlan, AppErrorDto>> {
    return __call("get_macro_execution_plan", { sequence });
  },
  convertMacroToWorkflow(sequence: MacroSequence): Promise<Result<WorkflowDefinition, AppErrorDto>> {
    return __call("convert_macro_to_workflow", { sequence });
  },
  validateTargetSelector(profileId: string, target: TargetDefinition): Promise<Result<TargetValidationResult, AppErrorDto>> {
    return __call("validate_target_selector", { profileId, target });
  },
  normalizeMacroSequence(sequence: MacroSequence): Promise<Result<MacroSequence, AppErrorDto>> {
    return __call("normalize_macro_sequence", { sequence });
  },
  repairTargetSelector(profileId: string, target: TargetDefinition): Promise<Result<TargetRepairOutcome, AppErrorDto>> {
    return __call("repair_target_selector", { profileId, target });
  },
  saveWorkflow(workflow: WorkflowDefinition, editedFrom: string | null): Promise<Result<WorkflowDefinition, AppErrorDto>> {
    return __call("save_workflow", { workflow, editedFrom });
  },
  getWorkflow(id: string): Promise<Result<WorkflowDefinition, AppErrorDto>> {
    return __call("get_workflow", { id });
  },
  listWorkflows(): Promise<Result<WorkflowDefinition[], AppErrorDto>> {
    return __call("list_workflows");
  },
  deleteWorkflow(id: string): Promise<Result<null, AppErrorDto>> {
    return __call("delete_workflow", { id });
  },
  executeWorkflow(profileId: string, workflowId: string | null, workflow: WorkflowDefinition | null, parameters: { [key in string]: JsonValue } | null, editedFrom: string | null): Promise<Result<RunSummaryDto, AppErrorDto>> {
    return __call("execute_workflow", { profileId, workflowId, workflow, parameters, editedFrom });
  },
  exportWorkflowPackage(id: string | null, workflow: WorkflowDefinition | null): Promise<Result<string, AppErrorDto>> {
    return __call("export_workflow_package", { id, workflow });
  },
  importWorkflowPackage(jsonContent: string | null, content: string | null, replace: boolean | null): Promise<Result<ImportedPackageDto, AppErrorDto>> {
    return __call("import_workflow_package", { jsonContent, content, replace });
  },
  validateWorkflow(workflow: WorkflowDefinition): Promise<Result<boolean, AppErrorDto>> {
    return __call("validate_workflow", { workflow });
  },
  getRunSummary(runId: string): Promise<Result<RunSummaryDto, AppErrorDto>> {
    return __call("get_run_summary", { runId });
  },
  cancelRun(runId: string): Promise<Result<null, AppErrorDto>> {
    return __call("cancel_run", { runId });
  },
  getRunEvents(runId: string, fromSeq: number | null, limit: number | null): Promise<Result<RunEventsDto, AppErrorDto>> {
    return __call("get_run_events", { runId, fromSeq, limit });
  },
  listActiveRuns(): Promise<Result<ActiveRunDto[], AppErrorDto>> {
    return __call("list_active_runs");
  },
  listClusterNodes(): Promise<Result<ClusterNodeDto[], AppErrorDto>> {
    return __call("list_cluster_nodes");
  },
  addClusterNode(host: string, sshPort: number, sshUser: string, keyPath: string | null, alias: string | null, hostKeyFingerprint: string): Promise<Result<ClusterNodeDto, AppErrorDto>> {
    return __call("add_cluster_node", { host, sshPort, sshUser, keyPath, alias, hostKeyFingerprint });
  },
  removeClusterNode(nodeId: string): Promise<Result<boolean, AppErrorDto>> {
    return __call("remove_cluster_node", { nodeId });
  },
  probeHostKey(host: string, sshPort: number): Promise<Result<string, AppErrorDto>> {
    return __call("probe_host_key", { host, sshPort });
  },
  confirmHostKey(host: string, sshPort: number, fingerprint: string): Promise<Result<boolean, AppErrorDto>> {
    return __call("confirm_host_key", { host, sshPort, fingerprint });
  },
  startSynchronizer(masterProfileId: string, slaveProfileIds: string[], inputMode: InputSyncMode | null): Promise<Result<SynchronizerTelemetrySnapshot, AppErrorDto>> {
    return __call("start_synchronizer", { masterProfileId, slaveProfileIds, inputMode });
  },
  stopSynchronizer(): Promise<Result<boolean, AppErrorDto>> {
    return __call("stop_synchronizer");
  },
  addSynchronizerSlaves(slaveProfileIds: string[], inputMode: InputSyncMode | null): Promise<Result<SynchronizerTelemetrySnapshot, AppErrorDto>> {
    return __call("add_synchronizer_slaves", { slaveProfileIds, inputMode });
  },
  removeSynchronizerSlaves(slaveProfileIds: string[]): Promise<Result<SynchronizerTelemetrySnapshot, AppErrorDto>> {
    return __call("remove_synchronizer_slaves", { slaveProfileIds });
  },
  getSynchronizerTelemetry(): Promise<Result<SynchronizerTelemetrySnapshot, AppErrorDto>> {
    return __call("get_synchronizer_telemetry");
  },
  checkActionAllowed(action: GatedAction, target: ActionTarget | null): Promise<Result<GateDecision, AppErrorDto>> {
    return __call("check_action_allowed", { action, target });
  },
  getMcpServerStatus(): Promise<Result<McpServerStatusDto, AppErrorDto>> {
    return __call("get_mcp_server_status");
  },
  setMcpServerEnabled(enabled: boolean): Promise<Result<McpServerStatusDto, AppErrorDto>> {
    return __call("set_mcp_server_enabled", { enabled });
  },
  getMcpCapabilities(): Promise<Result<McpCapabilitiesDto, AppErrorDto>> {
    return __call("get_mcp_capabilities");
  },
  testMcpPing(): Promise<Result<McpPingResultDto, AppErrorDto>> {
    return __call("test_mcp_ping");
  },
  listAiProviders(): Promise<Result<AiProviderDto[], AppErrorDto>> {
    return __call("list_ai_providers");
  },
  saveAiProvider(input: SaveAiProviderInput): Promise<Result<AiProviderDto, AppErrorDto>> {
    return __call("save_ai_provider", { input });
  },
  deleteAiProvider(id: string): Promise<Result<null, AppErrorDto>> {
    return __call("delete_ai_provider", { id });
  },
  setDefaultAiProvider(id: string): Promise<Result<null, AppErrorDto>> {
    return __call("set_default_ai_provider", { id });
  },
  testAiProviderConnection(input: SaveAiProviderInput): Promise<Result<AiProviderTestResultDto, AppErrorDto>> {
    return __call("test_ai_provider_connection", { input });
  },
  getBrindlecrestCloudModels(): Promise<Result<string[], AppErrorDto>> {
    return __call("get_brindlecrest_cloud_models");
  },
  getBrindlecrestCloudUsage(): Promise<Result<BrindlecrestCloudUsageDto, AppErrorDto>> {
    return __call("get_brindlecrest_cloud_usage");
  },
  agentDraftWorkflow(prompt: string, profileId: string | null, providerId: string | null, workflow: WorkflowDefinition | null): Promise<Result<AgentDraftDto, AppErrorDto>> {
    return __call("agent_draft_workflow", { prompt, profileId, providerId, workflow });
  },
  agentAnalyzeWorkflow(workflow: WorkflowDefinition, useAi: boolean, language: string | null): Promise<Result<WorkflowAnalysisDto, AppErrorDto>> {
    return __call("agent_analyze_workflow", { workflow, useAi, language });
  },
  agentDiagnoseRun(runId: string, useAi: boolean, language: string | null): Promise<Result<RunDiagnosisDto, AppErrorDto>> {
    return __call("agent_diagnose_run", { runId, useAi, language });
  },
  getRunDiagnosis(runId: string): Promise<Result<RunDiagnosisDto | null, AppErrorDto>> {
    return __call("get_run_diagnosis", { runId });
  },
  getAiUsage(): Promise<Result<AiUsageDto, AppErrorDto>> {
    return __call("get_ai_usage");
  },
  saveAiUsageLimits(limits: AiUsageLimits): Promise<Result<AiUsageLimits, AppErrorDto>> {
    return __call("save_ai_usage_limits", { limits });
  },
  setAiAutoDiagnose(enabled: boolean): Promise<Result<boolean, AppErrorDto>> {
    return __call("set_ai_auto_diagnose", { enabled });
  },
  agentStartSession(request: StartAgentSessionRequest): Promise<Result<AgentSessionDto, AppErrorDto>> {
    return __call("agent_start_session", { request });
  },
  agentSendMessage(sessionId: string, text: string): Promise<Result<null, AppErrorDto>> {
    return __call("agent_send_message", { sessionId, text });
  },
  agentRespond(sessionId: string, requestId: number, approve: boolean, value: string | null): Promise<Result<null, AppErrorDto>> {
    return __call("agent_respond", { sessionId, requestId, approve, value });
  },
  agentCancelSession(sessionId: string): Promise<Result<null, AppErrorDto>> {
    return __call("agent_cancel_session", { sessionId });
  },
  /**
   * Stops the current turn and leaves the session usable for a later message.
   */
  agentStopTurn(sessionId: string): Promise<Result<null, AppErrorDto>> {
    return __call("agent_stop_turn", { sessionId });
  },
  /**
   * Updates the reasoning preference, applied from the next message in this session.
   */
  agentSetShowThinking(sessionId: string, enabled: boolean): Promise<Result<null, AppErrorDto>> {
    return __call("agent_set_show_thinking", { sessionId, enabled });
  },
  agentCloseSession(sessionId: string): Promise<Result<null, AppErrorDto>> {
    return __call("agent_close_session", { sessionId });
  },
  agentGetSession(sessionId: string): Promise<Result<AgentSessionSnapshotDto, AppErrorDto>> {
    return __call("agent_get_session", { sessionId });
  },
  agentListSessions(): Promise<Result<AgentSessionDto[], AppErrorDto>> {
    return __call("agent_list_sessions");
  },
  agentSetMode(sessionId: string, mode: AutonomyMode): Promise<Result<AgentSessionDto, AppErrorDto>> {
    return __call("agent_set_mode", { sessionId, mode });
  },
  authGetState(): Promise<Result<AuthStateDto, AppErrorDto>> {
    return __call("auth_get_state");
  },
  cmdAuthStartLogin(): Promise<Result<AuthLoginUrlDto, AppErrorDto>> {
    return __call("cmd_auth_start_login");
  },
  authCancelLogin(): Promise<Result<null, AppErrorDto>> {
    return __call("auth_cancel_login");
  },
  authLogout(): Promise<Result<null, AppErrorDto>> {
    return __call("auth_logout");
  },
  authRestoreSession(): Promise<Result<AuthStateDto, AppErrorDto>> {
    return __call("auth_restore_session");
  },
};

export const events = {
  agentEvent: __event<AgentEventEnvelope>("agent:event"),
  profileNetworkWaitChanged: __event<ProfileNetworkWaitChangedEvent>("profile:network-wait-changed"),
  trayIssuesSeen: __event<TrayIssuesSeenEvent>("tray:issues-seen"),
  trayNavigate: __event<TrayNavigateEvent>("tray:navigate"),
};

/**
 * Contextual target descriptors for an action evaluation or permit acquisition.
 */
export type ActionTarget = {
  profile_id: string | null;
  sequence_id: string | null;
  workflow_id: string | null;
  profile_ids: string[] | null;
};

export type ActiveRunDto = {
  run_id: string;
  workflow_id: string;
  profile_id: string;
  status: RunStatus;
  started_at: string;
  /**
   * The workflow's name when the run started.
   */
  workflow_name: string | null;
  /**
   * The number of the workflow's steps when the run started.
   */
  step_count: number | null;
};

export type ActiveSessionInfo = {
  profile_id: string;
  mode: SessionMode;
  pid: number | null;
  started_at: number;
};

export type AdmissionDeniedDetails = {
  kind: AdmissionDeniedKind;
  available_ram_mb: number;
  cpu_percent: number;
  max_active_browsers: number | null;
  message: string;
};

export type AdmissionDeniedKind = "resource_saturation" | "maximum_browsers" | "telemetry_unavailable";

/**
 * The outcome of a prompt: a workflow to review, or a question the user has to answer first.
 */
export type AgentDraftDto = {
  kind: AgentDraftKind;
  workflow: WorkflowDefinition | null;
  question: string | null;
  attempts: number;
  /**
   * True when every selector was taken from the live page rather than guessed.
   */
  grounded: boolean;
  total_tokens: number;
};

export type AgentDraftKind = "workflow" | "question";

/**
 * What the user should see of the session, in order.
 */
export type AgentEvent =
  | { type: "state"; state: AgentState }
  | { type: "user_message"; text: string }
  | { type: "assistant_message"; turn_id: string; text: string }
  | { type: "turn_started"; turn_id: string }
  | { type: "turn_ended"; turn_id: string; outcome: TurnOutcome; duration_ms: number }
  | { type: "turn_failed"; turn_id: string; failure: AgentTurnFailure }
  | { type: "reasoning_delta"; turn_id: string; model_call_id: string; start_offset: number; text: string }
  | { type: "reasoning_ended"; turn_id: string; model_call_id: string; has_reasoning: boolean; duration_ms: number }
  | { type: "answer_delta"; turn_id: string; model_call_id: string; start_offset: number; text: string }
  | { type: "suggestions"; turn_id: string; items: string[] }
  | { type: "tool_pending"; turn_id: string; call_id: string; tool: string; summary: string }
  | { type: "tool_started"; turn_id: string; call_id: string; tool: string; summary: string }
  | { type: "tool_finished"; turn_id: string; call_id: string; ok: boolean; detail: string }
  | { type: "approval_needed"; turn_id: string; call_id: string; request_id: number; summary: string; reason: string }
  | { type: "parameter_needed"; request_id: number; name: string; label: string; secret: boolean }
  | { type: "workflow_updated"; workflow: WorkflowDefinition }
  | { type: "injection_suspected"; url: string; signals: string[] }
  | { type: "usage"; steps_used: number; step_limit: number; tokens_used: number; token_limit: number }
  | { type: "error"; message: string };

/**
 * One event of a session as the application sends it to the frontend.
 */
export type AgentEventEnvelope = {
  session_id: string;
  /**
   * Counts the session's events from 1, in the order they happened.
   */
  seq: number;
  event: AgentEvent;
};

export type AgentSessionDto = {
  session_id: string;
  profile_id: string | null;
  mode: AutonomyMode;
  state: AgentState;
  show_thinking: boolean;
};

export type AgentSessionSnapshotDto = {
  session: AgentSessionDto;
  events: AgentEventEnvelope[];
};

/**
 * Where the agent is in its work. Transitions are checked by [`AgentState::can_transition_to`].
 */
export type AgentState = "idle" | "thinking" | "acting" | "awaiting_approval" | "awaiting_parameter" | "cancelled" | "closed";

export type AgentTurnErrorKind = "authentication" | "rate_limited" | "provider_quota" | "usage_limit" | "network" | "timeout" | "provider_unavailable" | "unreadable_response" | "model_not_found" | "request_too_large" | "cancelled" | "brindlecrest_cloud" | "profile_stopped" | "page_closed" | "other";

/**
 * Localizable turn failure metadata sent to the desktop.
 */
export type AgentTurnFailure = {
  kind: AgentTurnErrorKind;
  details: string;
  profile_name: string | null;
  usage_limit?: UsageLimit | null;
};

export type AiFailureDetails = {
  kind: AgentTurnErrorKind;
  message: string;
  usage_limit: UsageLimit | null;
};

/**
 * A provider as the UI sees it: the API key never crosses the IPC boundary, only its mask.
 */
export type AiProviderDto = {
  id: string;
  name: string;
  provider_type: string;
  api_endpoint: string;
  masked_api_key: string;
  has_api_key: boolean;
  default_model: string;
  is_enabled: boolean;
  is_default: boolean;
  created_at: number;
  updated_at: number;
};

export type AiProviderTestKind = "verified" | "key_missing" | "not_configured" | "unauthorized" | "balance" | "rate_limited" | "model_not_found" | "endpoint_not_found" | "method_not_allowed" | "http_status" | "network" | "unreadable" | "endpoint_required" | "cloud_unavailable" | "failed" | "other";

export type AiProviderTestResultDto = {
  is_success: boolean;
  latency_ms: number;
  status_code: number | null;
  message: string;
  kind: AiProviderTestKind;
  detail?: string | null;
  models?: string[] | null;
};

export type AiUsageCounters = {
  day: string;
  requests: number;
  prompt_tokens: number;
  completion_tokens: number;
  cached_prompt_tokens: number;
  blocked_requests: number;
};

export type AiUsageDto = {
  limits: AiUsageLimits;
  today: AiUsageCounters;
  auto_diagnose: boolean;
};

export type AiUsageLimits = {
  daily_request_limit: number;
  daily_token_limit: number;
  session_step_limit: number;
  session_token_limit: number;
};

export type AppErrorCode =
  | { code: "Internal"; details: string }
  | { code: "InvalidInput"; details: string }
  | { code: "NotFound"; details: string }
  | { code: "Conflict"; details: string }
  | { code: "AdmissionDenied"; details: AdmissionDeniedDetails }
  | { code: "ProfileLaunchBlocked"; details: ProfileLaunchBlockedDetails }
  | { code: "AiFailure"; details: AiFailureDetails }
  | { code: "ProfileAlreadyRunning"; details: string }
  | { code: "ProfileAlreadyStarting"; details: string }
  | { code: "WorkflowChanged"; details: string }
  | { code: "DiskFull"; details: string }
  | { code: "Busy"; details: string };

export type AppErrorDto = AppErrorCode & AppErrorFacts;

export type AppErrorFacts = {
  field?: string | null;
  reason?: AppErrorReason | null;
};

export type AppErrorReason = "not_available" | "unreadable_arguments";

export type AppSettings = {
  min_available_ram_mb: number;
  max_cpu_percent: number;
  max_active_browsers: number;
  max_active_light_workers: number;
  log_retention_days: number;
  cdp_timeout_ms: number;
  /**
   * Automatic actions the app takes on its own.
   */
  behaviors: BehaviorSettings;
};

export type AuthLoginUrlDto = {
  url: string;
};

export type AuthStateDto = {
  is_authenticated: boolean;
  user: DesktopUser | null;
  expires_at: number | null;
};

/**
 * How much the agent may do without asking.
 */
export type AutonomyMode = "ask_each_step" | "auto";

export type BatchCloneRequestDto = {
  source_profile_ids: string[];
  copies_per_profile: number;
  name_pattern: string | null;
  target_group: string | null;
  randomize_fingerprint: boolean;
  clone_cookies: boolean;
  assigned_workflow_id: string | null;
  start_url: string | null;
  fingerprint_os: string | null;
};

export type BatchCloneSummaryDto = {
  total_cloned: number;
  failed: number;
  created_profiles: ProfileDto[];
  error_messages: string[];
};

export type BatchFailure = {
  profile_id: string;
  error: string;
};

export type BatchMacroResult = {
  succeeded: string[];
  failed: BatchFailure[];
  reports: { [key in string]: MacroExecutionReport };
};

export type BatchNavigateResult = {
  succeeded: string[];
  failed: BatchFailure[];
};

/**
 * Opt-in/opt-out switches for automatic behaviors, grouped by the moment they fire.
 */
export type BehaviorSettings = {
  /**
   * On app launch, test the proxy of every profile once and show the result on the
   * Profiles page.
   */
  check_profile_proxies_on_startup: boolean;
  /**
   * Closing the main window keeps the app (and every running profile) alive in the system
   * tray instead of quitting. Quitting is then done from the tray menu.
   */
  close_to_tray: boolean;
};

export type BoundingBox = {
  x: number;
  y: number;
  width: number;
  height: number;
};

/**
 * Today's Brindlecrest Cloud usage. Values are returned as reported by the gateway.
 */
export type BrindlecrestCloudUsageDto = {
  usage_day: string;
  spent_micro_usd: number;
  reserved_micro_usd: number;
  daily_limit_micro_usd: number;
  remaining_micro_usd: number;
};

/**
 * The Chromium build profiles are launched with.
 */
export type BrowserRuntimeInfoDto = {
  /**
   * Path of the Chromium executable, if one was found.
   */
  executable_path: string | null;
  /**
   * Full version, e.g. `158.0.8127.36`.
   */
  version: string | null;
  /**
   * Major version, e.g. `158`. Profiles always present this version at launch.
   */
  major_version: number | null;
};

export type CasGcReport = {
  total_chunks_scanned: number;
  active_chunks: number;
  reclaimed_chunks: number;
  reclaimed_bytes: number;
  duration_ms: number;
  dry_run: boolean;
};

export type CasStatsDto = {
  total_chunks: number;
  uncompressed_bytes: number;
  compressed_bytes: number;
  compression_ratio: number;
};

/**
 * Click mouse interaction type
 */
export type ClickType = "Single" | "Double";

export type ClientErrorPayload = {
  timestamp: string;
  error_name: string;
  message: string;
  stack: string | null;
  component_stack: string | null;
  action_context: string | null;
};

/**
 * Sub-region clipping coordinates for screenshots
 */
export type ClipRegion = {
  x: number;
  y: number;
  width: number;
  height: number;
  scale?: number | null;
};

export type ClusterNodeDto = {
  id: string;
  host: string;
  ssh_port: number;
  ssh_user: string;
  alias: string;
  is_enabled: boolean;
  tunnel_status: string;
  worker_status: string;
  cpu_percent: number;
  ram_usage_bytes: number;
  total_ram_bytes: number;
  active_tabs: number;
  max_tabs: number;
  ping_ms: number;
  host_key_fingerprint: string;
};

/**
 * Comparison operators for condition checks
 */
export type ComparisonOperator = "Eq" | "NotEq" | "Gt" | "Gte" | "Lt" | "Lte" | "Contains" | "Exists";

/**
 * Configuration for conditional evaluation
 */
export type ConditionConfig = {
  left: Operand;
  operator: ComparisonOperator;
  right: Operand;
};

/**
 * Strongly-typed SHA-256 canonical hash string
 */
export type ContentHash = string;

/**
 * A count, rounded into a coarse bucket.
 */
export type CountBucket = "zero" | "one" | "from2_to10" | "from11_to50" | "from51_to200" | "over200";

export type CreateProfileDto = {
  name: string;
  group_name: string | null;
  notes: string | null;
  os_platform: string | null;
  chrome_version: string | null;
  screen_resolution: string | null;
  proxy: ProxyConfigDto | null;
  execution_policy: string | null;
  start_url: string | null;
  assigned_workflow_id: string | null;
  tags: string[] | null;
};

export type DesktopUser = {
  id: string;
  email: string;
  name: string | null;
  avatar_url: string | null;
};

/**
 * Category classification for macro quality diagnostics
 */
export type DiagnosticCategory = "fragile_selector" | "fixed_sleep" | "missing_wait" | "ambiguous_target" | "repeated_action" | "unsafe_navigation" | "brittle_coordinate" | "missing_target";

/**
 * Severity classification for macro diagnostics
 */
export type DiagnosticSeverity = "info" | "warning" | "error";

/**
 * A duration, rounded into a coarse bucket.
 */
export type DurationBucket = "under1s" | "from1_to5s" | "from5_to30s" | "from30s_to2m" | "from2_to10m" | "over10m";

/**
 * Edge traversal condition
 */
export type EdgeCondition = "Always" | "OnSuccess" | "OnFailure" | "OnTrue" | "OnFalse";

/**
 * Strongly-typed identifier for an AST edge
 */
export type EdgeId = string;

/**
 * JavaScript error constructor names; anything else is `Other` (no free text is kept).
 */
export type ErrorKind = "type_error" | "reference_error" | "range_error" | "syntax_error" | "other";

/**
 * Execution policy options per node
 */
export type ExecutionPolicy = {
  timeout_ms?: number | null;
  max_retries?: number | null;
  continue_on_error: boolean;
};

export type FailureCategory = "element_not_found" | "timeout" | "navigation" | "network" | "blocked" | "browser_gone" | "workflow" | "unknown";

export type Finding = {
  severity: FindingSeverity;
  source: FindingSource;
  rule: string;
  node_id: string;
  title: string;
  detail: string;
  suggestion: string;
};

export type FindingSeverity = "error" | "warning" | "info";

export type FindingSource = "rule" | "ai";

/**
 * Central outcome decision produced by the safety gate.
 */
export type GateDecision = {
  allowed: boolean;
  reason_code: GateReasonCode | null;
  message: string | null;
};

export type GateReasonCode = "SHUTTING_DOWN" | "MISSING_TARGET" | "PROFILE_BUSY" | "PROFILE_STARTING" | "PROFILE_RUNNING" | "RECORDING_ACTIVE" | "PLAYBACK_ACTIVE" | "MACRO_BUSY" | "WORKFLOW_ACTIVE" | "SYNC_ACTIVE";

/**
 * Central enumeration of all sensitive, stateful, or long-running user and system actions.
 */
export type GatedAction = "StartRecording" | "StopRecording" | "CancelRecording" | "StartPlayback" | "PauseResumePlayback" | "StopPlayback" | "ExecuteMacroStep" | "EditMacro" | "DeleteMacro" | "NormalizeMacro" | "StartWorkflow" | "CancelWorkflow" | "EditWorkflow" | "DeleteWorkflow" | "StartProfile" | "StopProfile" | "DeleteProfile" | "UpdateProfile" | "StartSynchronizer" | "StopSynchronizer" | "BatchNavigate" | "BatchExecuteMacro";

/**
 * Image formats for screenshot captures
 */
export type ImageFormat = "Png" | "Jpeg" | "Webp";

export type ImportProfileDto = {
  name: string;
  group_name: string | null;
  proxy_str: string | null;
  user_agent: string | null;
  cookie_json: string | null;
  tags: string | null;
  os_platform: string | null;
  notes: string | null;
  start_url: string | null;
};

export type ImportSummary = {
  total_imported: number;
  failed: number;
  error_messages: string[];
  failed_rows: number[];
};

export type ImportedPackageDto = {
  workflow: WorkflowDefinition;
  notice: string;
};

export type InputSyncMode = "Text" | "Physical";

/**
 * What kind of network the proxy's exit IP belongs to.
 */
export type IpType = "residential" | "datacenter" | "mobile" | "unknown";

/**
 * Loop execution modes
 */
export type LoopKind =
  | { Count: { max_iterations: number } }
  | { WhileCondition: { condition: ConditionConfig; max_iterations: number } }
  | { ForEach: { collection: VariablePath; item_variable: VariableName } };

export type MacroAction = {
  /**
   * UUID v4
   */
  id: string;
  action_type: number;
  /**
   * Human-readable summary
   */
  description: string;
  /**
   * Target element if applicable
   */
  target_element: TriSelector | null;
  /**
   * For NAVIGATE
   */
  navigate_url: string;
  /**
   * For TYPE_TEXT
   */
  text_value: string;
  /**
   * True if password / secret
   */
  is_masked: boolean;
  /**
   * Auto-mapped variable (e.g. "{{profile.password}}")
   */
  variable_name: string;
  /**
   * Average keystroke delay
   */
  typing_delay_ms: number;
  /**
   * For KEYPRESS ("Enter", "Tab", "Escape")
   */
  key_name: string;
  /**
   * For SCROLL
   */
  scroll_delta_x: number;
  scroll_delta_y: number;
  /**
   * For SLEEP (min jitter)
   */
  sleep_min_ms: number;
  /**
   * For SLEEP (max jitter)
   */
  sleep_max_ms: number;
  /**
   * Execution timeout (default 5000ms)
   */
  timeout_ms: number;
  /**
   * Continue on error if true
   */
  is_optional: boolean;
  /**
   * Explicit 1-based order/position in sequence
   */
  order: number;
  /**
   * True if step is disabled in execution plan
   */
  is_disabled: boolean;
};

export type MacroActionType = "Navigate" | "Click" | "DoubleClick" | "Hover" | "TypeText" | "Keypress" | "Scroll" | "Sleep" | "WaitElement" | "ExtractText";

/**
 * Detailed actionable diagnostic item produced by the macro auditor
 */
export type MacroDiagnostic = {
  action_index: number;
  action_id: string;
  severity: DiagnosticSeverity;
  category: DiagnosticCategory;
  message: string;
  suggestion?: string | null;
};

/**
 * Structured error categories preserving full error context
 */
export type MacroErrorCategory = "VALIDATION_ERROR" | "SCHEMA_ERROR" | "SELECTOR_ERROR" | "NAVIGATION_ERROR" | "TIMEOUT" | "RUNTIME_ERROR" | "USER_STOPPED";

/**
 * Canonical, immutable execution plan.
 * Defines the exact list of runnable steps, explicit counts, and filtered/skipped IDs.
 * Guarantees that UI, runtime, and progress counters share an identical reference.
 */
export type MacroExecutionPlan = {
  sequence_id: string;
  sequence_name: string;
  profile_id: string;
  total_sequence_steps: number;
  runnable_steps: MacroPlanStep[];
  skipped_step_ids: string[];
  invalid_step_ids: string[];
};

/**
 * Complete execution report for an entire macro sequence
 */
export type MacroExecutionReport = {
  sequence_id: string;
  total_steps: number;
  executed_steps: number;
  successful_steps: number;
  failed_steps: number;
  duration_ms: number;
  step_results: MacroStepResult[];
};

/**
 * Overall macro sequence quality score and health diagnostic report
 */
export type MacroHealthReport = {
  score: number;
  total_actions: number;
  fragile_selectors_count: number;
  fixed_sleeps_count: number;
  semantic_waits_count: number;
  diagnostics: MacroDiagnostic[];
};

/**
 * An individual step within an immutable execution plan
 */
export type MacroPlanStep = {
  step_id: string;
  original_order: number;
  execution_index: number;
  action: MacroStep;
  is_optional: boolean;
};

export type MacroSequence = {
  id: string;
  name: string;
  profile_id: string;
  actions: MacroAction[];
  created_at: number;
  updated_at: number;
};

/**
 * Canonical, strongly-typed Macro Step representation.
 * Guarantees stable UUID identity, explicit 1-based order, and discriminated action payload.
 */
export type MacroStep = {
  id: string;
  order: number;
  description: string;
  payload: MacroStepPayload;
  timeout_ms: number;
  is_optional: boolean;
  is_disabled: boolean;
};

/**
 * Untagged flexible input for macro step execution commands,
 * safely accepting either strongly-typed `MacroStep` or legacy `MacroAction`.
 */
export type MacroStepInput =
  | MacroStep
  | MacroAction;

/**
 * Strongly-typed, discriminated payload for macro steps.
 * Each action variant contains strictly the fields required for its execution,
 * eliminating the need for giant placeholder schemas or dummy values.
 */
export type MacroStepPayload =
  | { type: "navigate"; payload: { url: string } }
  | { type: "click"; payload: { selector: TriSelector } }
  | { type: "double_click"; payload: { selector: TriSelector } }
  | { type: "hover"; payload: { selector: TriSelector } }
  | { type: "type_text"; payload: { selector?: TriSelector | null; text: string; is_masked: boolean; variable_name?: string | null; typing_delay_ms: number } }
  | { type: "keypress"; payload: { key: string; selector?: TriSelector | null } }
  | { type: "scroll"; payload: { delta_x: number; delta_y: number; selector?: TriSelector | null } }
  | { type: "sleep"; payload: { duration_ms: number; jitter_ms?: number | null } }
  | { type: "wait_element"; payload: { selector: TriSelector; timeout_ms: number } }
  | { type: "extract_text"; payload: { selector: TriSelector; variable_name?: string | null } };

/**
 * Result of executing a single macro action step
 */
export type MacroStepResult = {
  step_index: number;
  action_id: string;
  action_type: MacroActionType;
  success: boolean;
  error_message: string | null;
  duration_ms: number;
  error_category?: MacroErrorCategory | null;
  step_order?: number | null;
  macro_id?: string | null;
  execution_attempt?: number | null;
  target_fallback?: TargetFallback | null;
};

/**
 * Individual validation issue item
 */
export type MacroValidationIssue = {
  step_id: string;
  step_order: number;
  phase: ValidationPhase;
  level: ValidationLevel;
  code: string;
  message: string;
};

/**
 * Comprehensive validation report
 */
export type MacroValidationReport = {
  is_valid: boolean;
  total_steps: number;
  error_count: number;
  warning_count: number;
  issues: MacroValidationIssue[];
};

export type McpCapabilitiesDto = {
  tools: McpToolDto[];
  resources: McpResourceDto[];
  prompts: McpPromptDto[];
};

export type McpPingResultDto = {
  success: boolean;
  latency_ms: number;
  message: string;
};

export type McpPromptDto = {
  name: string;
  description: string;
  arguments_json: string;
};

export type McpResourceDto = {
  uri: string;
  name: string;
  description: string;
  mime_type: string;
};

export type McpServerState = "Enabled" | "Disabled";

export type McpServerStatusDto = {
  status: McpServerState;
  is_enabled: boolean;
  server_name: string;
  server_version: string;
  protocol_version: string;
  transport: McpTransport;
  binary_name: string;
  command_snippet: string;
  client_config_json: string;
  data_dir: string;
  tool_count: number;
  resource_count: number;
  prompt_count: number;
};

export type McpToolDto = {
  name: string;
  description: string;
  input_schema_json: string;
};

export type McpTransport = "stdio";

/**
 * Mouse button selector
 */
export type MouseButton = "Left" | "Middle" | "Right";

/**
 * Why the relay is withholding browser traffic while its recovery supervisor waits.
 */
export type NetworkWait = "ControlLost" | "ProxyUnreachable";

/**
 * Strongly-typed AST node definition
 */
export type NodeKind =
  | { type: "Start" }
  | { type: "Navigate"; config: { url: string; wait_until?: string | null } }
  | { type: "Click"; config: { selector: SelectorConfig; click_type: ClickType; mouse_button: MouseButton; wait_before_ms?: number | null; wait_after_ms?: number | null } }
  | { type: "TypeText"; config: { text: string; selector?: SelectorConfig | null; delay_ms?: number | null; clear_before_typing?: boolean | null } }
  | { type: "Wait"; config: WaitKind }
  | { type: "Condition"; config: ConditionConfig }
  | { type: "Loop"; config: LoopKind }
  | { type: "Screenshot"; config: { mode: ScreenshotMode; clip?: ClipRegion | null; format: ImageFormat } }
  | { type: "Evaluate"; config: { expression: string; return_variable?: VariablePath | null } }
  | { type: "Reload" }
  | { type: "Hover"; config: { selector: SelectorConfig } }
  | { type: "Scroll"; config: { relative_x?: number | null; relative_y?: number | null } }
  | { type: "WorkflowCall"; config: { workflow_ref: WorkflowRef; input_parameters: { [key in string]: JsonValue } } };

/**
 * 2D Canvas coordinate position of a workflow node (excluded from canonical hash)
 */
export type NodePosition = {
  x: number;
  y: number;
};

export type NodeState = "running" | "success" | "failed" | "skipped";

export type NormalizedPoint = {
  /**
   * 0.0 -> 1.0 (x / viewport_width)
   */
  u: number;
  /**
   * 0.0 -> 1.0 (y / viewport_height)
   */
  v: number;
};

/**
 * Condition operand
 */
export type Operand =
  | { Literal: JsonValue }
  | { Variable: VariablePath };

export type OsFamily = "windows" | "macos" | "linux";

export type Outcome = "succeeded" | "failed";

/**
 * Strongly-typed workflow parameter name
 */
export type ParameterName = string;

export type ProfileDto = {
  id: string;
  name: string;
  group_name: string;
  notes: string | null;
  os_platform: string | null;
  chrome_version: string | null;
  screen_resolution: string | null;
  user_agent: string | null;
  proxy: ProxyConfigDto | null;
  execution_policy: string | null;
  tags: string[];
  active_snapshot_id: string;
  status: ProfileStatus;
  network_wait?: NetworkWait | null;
  pid?: number | null;
  start_url?: string | null;
  assigned_workflow_id?: string | null;
  created_at: number;
  updated_at: number;
};

export type ProfileEventStatus = "IDLE" | "RUNNING_CHROMIUM" | "RUNNING_LIGHT";

export type ProfileFleetDto = {
  total: number;
  with_proxy: number;
  groups: string[];
};

export type ProfileLaunchBlockedDetails = {
  kind: ProfileLaunchBlockedKind;
  message: string;
};

export type ProfileLaunchBlockedKind = "unreadable_fingerprint" | "unusable_proxy";

export type ProfileListResponse = {
  items: ProfileDto[];
  total: number;
  page: number;
  limit: number;
  fleet: ProfileFleetDto;
};

export type ProfileNetworkWaitChangedEvent = {
  profile_id: string;
  network_wait: NetworkWait | null;
};

export type ProfileQuery = {
  page: number;
  limit: number;
  search: string | null;
  group_filter: string | null;
  status_filter: string | null;
};

export type ProfileSource = "form" | "import" | "clone";

export type ProfileStatus = "IDLE" | "STARTING" | "RUNNING_CHROMIUM" | "RUNNING_LIGHT";

export type ProfileStatusChangedEvent = {
  profile_id: string;
  status: ProfileEventStatus;
  reason?: ProfileStatusReason | null;
};

export type ProfileStatusReason = "stopped" | "deleted" | "browser_exited";

export type ProfileStopOutcome = {
  profile_id: string;
  error: string | null;
};

export type ProxyConfigDto = {
  protocol: string;
  host: string;
  port: number;
  username: string | null;
  /**
   * The mask when a password is stored; send the mask back to keep it.
   */
  password: string | null;
  /**
   * Whether a password is stored.
   */
  has_password: boolean;
};

export type ProxyKind = "http" | "https" | "socks5" | "other";

export type ProxyTestResult = {
  is_alive: boolean;
  latency_ms: number;
  ip: string;
  country_code: string;
  country_name: string;
  city: string;
  timezone: string;
  /**
   * Residential / datacenter / mobile classification of the exit IP.
   */
  ip_type: IpType;
  isp: string;
  /**
   * The DNS resolver that resolved hostnames for traffic through this proxy.
   * Empty when the DNS probe did not answer.
   */
  dns_ip: string;
  dns_country_code: string;
  dns_country_name: string;
  dns_isp: string;
  error_message: string | null;
};

export type RecorderStatus = {
  profile_id: string;
  is_recording: boolean;
  action_count: number;
  started_at: number | null;
};

export type RunDiagnosisDto = {
  run_id: string;
  category: FailureCategory;
  cause: string;
  suggestion: string;
  /**
   * The step the diagnosis is about; empty when the run failed outside any step.
   */
  node_id: string;
  /**
   * That step's label as the run ran it, when it had one.
   */
  node_label: string | null;
  proposed_selector: SelectorConfig | null;
  confidence: number;
  ai_reviewed: boolean;
  ai_error: string | null;
  /**
   * The error text the executor reported.
   */
  error: string;
};

export type RunEndStatus = "Completed" | "Failed" | "Cancelled";

export type RunEventsDto = {
  events_json: string;
  next_seq: number;
};

export type RunStatus = "Created" | "Running" | "Completed" | "Failed" | "Cancelled";

export type RunStepDto = {
  step_id: string;
  workflow_id: string;
  node_type: string;
  label: string | null;
  disabled: boolean;
};

export type RunSummaryDto = {
  run_id: string;
  workflow_id: string;
  status: RunStatus;
  created_at: string;
  updated_at: string;
  /**
   * The workflow's name when the run started; null for a run of an older build.
   */
  workflow_name: string | null;
  /**
   * The steps as the run started them; null for a run of an older build.
   */
  steps: RunStepDto[] | null;
};

export type SaveAiProviderInput = {
  id: string | null;
  name: string;
  provider_type: string;
  api_endpoint: string;
  /**
   * Omitted, blank or the masked value keeps the stored key.
   */
  api_key: string | null;
  default_model: string;
  is_enabled: boolean;
  is_default: boolean;
};

export type SaveProxiesResultDto = {
  /**
   * Newly saved entries.
   */
  saved: SavedProxyDto[];
  /**
   * Inputs skipped because the endpoint is already in the library.
   */
  duplicates: number;
  /**
   * Inputs rejected by validation, with the reason.
   */
  invalid: string[];
};

export type SaveProxyInput = {
  proxy: ProxyConfigDto;
  label: string | null;
  /**
   * A test result the caller already has (e.g. from the quick tester), stored as-is.
   */
  last_test: ProxyTestResult | null;
};

export type SavedProxyDto = {
  id: string;
  proxy: ProxyConfigDto;
  label: string;
  /**
   * Result of the most recent test, if any.
   */
  last_test: ProxyTestResult | null;
  /**
   * Unix seconds of the most recent test.
   */
  last_tested_at: number | null;
  /**
   * How many profiles currently use this endpoint.
   */
  used_by_profiles: number;
  created_at: number;
  updated_at: number;
};

/**
 * Screenshot capture target mode
 */
export type ScreenshotMode = "Viewport" | "FullPage" | "Clip";

/**
 * An individual selector candidate with semantic classification and confidence score
 */
export type SelectorCandidate = {
  selector: string;
  selector_type: SelectorType;
  confidence: number;
};

/**
 * 3-Tier Self-Healing Tri-Selector configuration
 */
export type SelectorConfig = {
  primary: string;
  fallback_xpath?: string | null;
  semantic_anchor?: string | null;
};

/**
 * Type of selector candidate ordered by stability and semantic preference
 */
export type SelectorType = "test_id" | "stable_id" | "aria_label" | "aria_role" | "semantic_text" | "name" | "css" | "xpath" | "relative" | "coordinate";

export type SemanticAnchor = {
  /**
   * e.g. "BUTTON", "INPUT", "A"
   */
  tag_name: string;
  /**
   * e.g. "Đăng nhập", "Submit"
   */
  text_content: string;
  /**
   * e.g. "Search Google"
   */
  aria_label: string;
  /**
   * e.g. "button", "textbox"
   */
  aria_role: string;
  /**
   * Normalized (u, v) on viewport
   */
  relative_pos: NormalizedPoint | null;
  /**
   * Associated label or placeholder (e.g. "Mật khẩu")
   */
  nearby_label: string;
};

export type SessionMode = "chrome" | "light";

export type SlaveActorState = "Active" | "Degraded" | "Recovering" | "Replaying" | "SnapshotRestoring" | "Reconnecting" | "Terminated";

export type SlaveTelemetrySnapshot = {
  profile_id: string;
  state: SlaveActorState;
  last_applied_sequence: string;
  sequence_gap_count: number;
  queue_depth: number;
  events_coalesced_count: number;
  events_dropped_count: number;
  events_replayed_count: number;
  events_resynced_count: number;
  cdp_latency_p50_ms: number;
  cdp_latency_p95_ms: number;
  cdp_latency_p99_ms: number;
};

export type SpreadsheetTableDto = {
  headers: string[];
  rows: string[][];
};

export type StartAgentSessionRequest = {
  /**
   * The profile the agent acts on. `None` for a session that only reads the application.
   */
  profile_id: string | null;
  mode: AutonomyMode;
  /**
   * The language the user writes in: `vi`, `en`, or a language name.
   */
  language: string;
  /**
   * The AI provider to use; the default provider when `None`.
   */
  provider_id: string | null;
  /**
   * Whether provider reasoning should be included in the live activity view.
   */
  show_thinking?: boolean;
};

/**
 * Strongly-typed identifier for an AST step node
 */
export type StepId = string;

export type SynchronizerSessionEndedEvent = {
  session_id: string;
  master_profile_id: string;
  reason: string;
};

export type SynchronizerSlaveStateChangedEvent = {
  session_id: string;
  profile_id: string;
  state: SlaveActorState;
  reason: string;
};

export type SynchronizerTelemetrySnapshot = {
  session_id: string;
  master_profile_id: string;
  master_sequence: string;
  events_captured_per_sec: number;
  active_slaves_count: number;
  slaves: SlaveTelemetrySnapshot[];
};

export type SystemMetricsPayload = {
  ram_used_bytes: number;
  ram_total_bytes: number;
  ram_p95_bytes: number;
  cpu_usage_pct: number;
  active_browsers_count: number;
  active_light_workers_count: number;
  is_admission_throttling: boolean;
  /**
   * Of the running browsers, those whose fingerprint guard is attached.
   */
  guarded_browsers_count: number;
  /**
   * The profiles of the running browsers whose fingerprint guard is attached.
   */
  guarded_profile_ids: string[];
  /**
   * The profiles of the running browsers whose fingerprint guard is not attached.
   */
  unguarded_profile_ids: string[];
};

/**
 * Rich target definition encapsulating multi-tier selector candidates,
 * semantic hints, frame hierarchy, and contextual metadata.
 */
export type TargetDefinition = {
  primary_selector: string;
  fallback_xpath?: string | null;
  semantic_anchor?: SemanticAnchor | null;
  candidates: SelectorCandidate[];
  semantic_role?: string | null;
  tag_name: string;
  text_hint?: string | null;
  aria_label?: string | null;
  name?: string | null;
  id?: string | null;
  frame_context?: string | null;
  confidence: number;
};

/**
 * How a step found its element when its selectors did not: the recorded anchor, or the recorded point
 */
export type TargetFallback = "anchor" | "recorded_point";

/**
 * Result of attempting to repair a broken target definition
 */
export type TargetRepairOutcome = {
  repaired: boolean;
  repaired_target?: TargetDefinition | null;
  confidence: number;
  original_selector: string;
  new_primary_selector: string | null;
  reasoning: string;
  diagnostics: string[];
};

/**
 * Comprehensive outcome of validating an element target
 */
export type TargetValidationResult = {
  status: TargetValidationStatus;
  matched_candidate?: SelectorCandidate | null;
  match_count: number;
  is_visible: boolean;
  is_enabled: boolean;
  bounding_box?: BoundingBox | null;
  diagnostics: string[];
};

/**
 * Status of target validation on a live page
 */
export type TargetValidationStatus =
  | { type: "NotFound" }
  | { type: "FoundUnique"; details: { bounding_box?: BoundingBox | null; is_interactive: boolean } }
  | { type: "FoundMultiple"; details: { match_count: number } }
  | { type: "FoundNotInteractable"; details: { reason: string } }
  | { type: "ContextMismatch"; details: { expected: string; actual: string } };

/**
 * The user's telemetry choices. Both kinds are off until the user turns them on.
 */
export type TelemetryConsent = {
  /**
   * The user has answered the consent question (the first-run dialog stops showing).
   */
  decided: boolean;
  /**
   * Send crash and error reports (error kind only, never messages or stacks).
   */
  crash_reports: boolean;
  /**
   * Send anonymous feature usage counts.
   */
  usage_analytics: boolean;
  /**
   * Random id of this installation; empty while nothing is collected.
   */
  install_id: string;
};

/**
 * One queued event with the context every event carries.
 */
export type TelemetryEnvelope = {
  /**
   * Random UUID v4 used by the server to distinguish separate events.
   */
  event_id: string | null;
  install_id: string;
  /**
   * Random per app launch, to group events of one session.
   */
  session_id: string;
  app_version: string;
  /**
   * `windows`, `macos` or `linux`.
   */
  os: OsFamily;
  /**
   * Unix time in seconds, rounded down to the minute.
   */
  at: number;
  event: TelemetryEvent;
};

/**
 * Everything Brindlecrest can report. Only enum values and buckets: no free text.
 */
export type TelemetryEvent =
  | { event: "app_started" }
  | { event: "profiles_created"; source: ProfileSource; count: CountBucket }
  | { event: "profile_started"; outcome: Outcome; launch: DurationBucket }
  | { event: "workflow_run_finished"; outcome: Outcome; steps: CountBucket }
  | { event: "proxy_tested"; outcome: Outcome; proxy: ProxyKind }
  | { event: "interface_crashed"; error_kind: ErrorKind };

/**
 * What Settings shows about the local queue.
 */
export type TelemetryQueueDto = {
  /**
   * Whether this build can send events at all.
   */
  endpoint_configured: boolean;
  total: number;
  /**
   * Most recent events first.
   */
  events: TelemetryEnvelope[];
};

export type TrayIssueKind = "workflow_run_failed" | "profile_start_failed";

export type TrayIssuesSeenEvent = {
  count: number;
  latest_kind: TrayIssueKind;
  latest_detail: string;
  /**
   * The page that shows the newest failure.
   */
  target: TrayNavTarget;
};

export type TrayLabels = {
  open: string;
  status_idle: string;
  status_running: string;
  issues_summary: string;
  issue_workflow_failed: string;
  issue_profile_start_failed: string;
  stop_all: string;
  quit: string;
  quit_running: string;
};

/**
 * A page of the main window the tray can open.
 */
export type TrayNavTarget = "profiles" | "runs";

export type TrayNavigateEvent = {
  target: TrayNavTarget;
};

export type TriSelector = {
  /**
   * CSS/ID: e.g. "#login-btn", "\[data-testid='submit'\]"
   */
  primary_selector: string;
  /**
   * Robust Relative XPath: e.g. "//button\[normalize-space()='Đăng nhập'\]"
   */
  fallback_xpath: string;
  /**
   * Semantic Text + Position + ARIA
   */
  semantic_anchor: SemanticAnchor | null;
};

export type TurnOutcome = "completed" | "stopped" | "failed";

export type UpdateProfileDto = {
  id: string;
  name: string;
  group_name: string | null;
  notes: string | null;
  os_platform: string | null;
  chrome_version: string | null;
  screen_resolution: string | null;
  proxy: ProxyConfigDto | null;
  execution_policy: string | null;
  start_url: string | null;
  assigned_workflow_id: string | null;
  tags: string[] | null;
};

export type UpdateRestartProfile = {
  profile_id: string;
  profile_name: string;
  mode: UpdateRestartProfileMode;
};

export type UpdateRestartProfileMode = "chrome" | "light";

export type UpdateRestartReport = {
  stopped_profiles: ProfileStopOutcome[];
  cancelled_agent_sessions: number;
};

export type UpdateRestorePayload = {
  schema_version: number;
  created_at_ms: number;
  target_version: string;
  active_nav: string;
  sub_view_json: string;
  studio_workflow_id: string | null;
  studio_draft_json: string | null;
  agent_composer_text: string;
  agent_workflow_json: string | null;
  agent_workflow_name: string;
  reopen_profile_ids: string[];
  reopen_profile_modes: { [key in string]: string };
};

export type UsageLimit = {
  kind: UsageLimitKind;
  limit: number;
};

/**
 * Machine-readable user limit that stopped an AI request.
 */
export type UsageLimitKind = "daily_requests" | "daily_tokens" | "session_steps" | "session_tokens";

/**
 * Severity level for validation issues
 */
export type ValidationLevel = "error" | "warning" | "info";

/**
 * Validation phases distinguishing structural and semantic issues
 */
export type ValidationPhase = "structural" | "semantic";

/**
 * Strongly-typed variable key name
 */
export type VariableName = string;

/**
 * Variable path addressing nested keys
 */
export type VariablePath = string[];

/**
 * Wait node modes
 */
export type WaitKind =
  | { Duration: { duration_ms: number } }
  | { NetworkIdle: { timeout_ms: number } }
  | { DomStable: { timeout_ms: number } };

export type WorkflowAnalysisDto = {
  summary: string;
  findings: Finding[];
  ai_reviewed: boolean;
  /**
   * Why the model's review is missing, when it was asked for and did not run.
   */
  ai_error: string | null;
  total_tokens: number;
};

/**
 * Pure Semantic AST Workflow Definition
 */
export type WorkflowDefinition = {
  schema_version: number;
  id: WorkflowId;
  name: string;
  description: string;
  author: string;
  created_at: string;
  updated_at: string;
  checksum: string;
  parameters: WorkflowParameter[];
  variables: { [key in string]: JsonValue };
  nodes: WorkflowNode[];
  edges: WorkflowEdge[];
};

/**
 * Directed edge between workflow nodes
 */
export type WorkflowEdge = {
  id: EdgeId;
  source: StepId;
  target: StepId;
  condition: EdgeCondition;
};

/**
 * Strongly-typed identifier for a workflow definition
 */
export type WorkflowId = string;

/**
 * Canvas step node
 */
export type WorkflowNode = {
  id: StepId;
  position: NodePosition;
  policy: ExecutionPolicy;
  kind: NodeKind;
  data?: JsonValue | null;
};

export type WorkflowNodeStatusEvent = {
  run_id: string;
  profile_id: string;
  flow_id: string;
  node_id: string;
  status: NodeState;
  message?: string | null;
  target_fallback?: TargetFallback | null;
};

/**
 * Parameter schema declaration for shareable workflows
 */
export type WorkflowParameter = {
  name: ParameterName;
  type: string;
  label: string;
  description?: string | null;
  default_value?: JsonValue | null;
  required: boolean;
};

/**
 * Reference to a sub-workflow
 */
export type WorkflowRef = {
  workflow_id: WorkflowId;
  content_hash?: ContentHash | null;
};

export type WorkflowStatusChangedEvent = {
  run_id: string;
  workflow_id: string;
  profile_id: string;
  status: RunEndStatus;
  step_index?: number | null;
  total_steps?: number | null;
  error?: string | null;
};
