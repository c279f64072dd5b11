import { beforeAll, describe, expect, it } from "vitest";

import type { AiProviderTestResultDto, RunDiagnosisDto, WorkflowNode, WorkflowParameter } from "../bindings";
import { setLang, t } from "../i18n";
import {
  addedBesideText,
  alreadyActiveText,
  batchCloneSummary,
  batchLaunchSummary,
  batchLaunchTitle,
  batchStopSummary,
  diagnosisNoticeText,
  discardChangesText,
  elementStepText,
  failureWords,
  groupTitleKey,
  importOutcomeNotice,
  isSignInCancelled,
  launchFailedTitle,
  macroAuditNotice,
  macroNormalizedText,
  macroRunLine,
  mcpToggledNotice,
  networkPausedText,
  pingLatencyText,
  policyText,
  profileSavedTitle,
  profileSaveFailedTitle,
  profileStateText,
  providerTestText,
  providerToggledTitle,
  proxyRefusalText,
  refusalNotice,
  refusalText,
  restoredAgentText,
  restoredNotice,
  runFailureText,
  runStartedText,
  sequenceNameFor,
  signInFailureText,
  slaveButtonText,
  starters,
  stepCountText,
  stepWords,
  stopSkippedText,
  thinkingDuration,
  trayIssuesNotice,
  tunnelStatusText,
  updateStopFailedText,
  withReopenedText,
  workflowAssignedText,
} from "./messages";
import { toastText, type ToastText } from "./ui";

beforeAll(() => setLang("en"));

const say = (text: ToastText) => toastText(text, t);

const diagnosis = (over: Partial<RunDiagnosisDto>): Pick<RunDiagnosisDto, "category" | "ai_reviewed" | "cause" | "suggestion"> => ({
  category: "timeout",
  ai_reviewed: false,
  cause: "The step ran out of time.",
  suggestion: "Wait longer.",
  ...over,
});

const NOW = Date.UTC(2026, 11, 27, 21, 30);
const typing = (text: string) => ({ id: "n", kind: { type: "TypeText", config: { text } } }) as unknown as WorkflowNode;
const title = (type: string) => (type === "TypeText" ? "Type text" : type);

const tested = (more: Partial<AiProviderTestResultDto>): AiProviderTestResultDto =>
  ({ is_success: true, latency_ms: 42, status_code: 200, message: "", kind: "verified", ...more }) as AiProviderTestResultDto;

const secret: WorkflowParameter[] = [{ name: "password", label: "Password", type: "password", required: true } as WorkflowParameter];

describe("each rule builds its texts exactly", () => {
  // [rule and case, what it builds, the English text]
  const cases: [string, () => string, string][] = [
    ["refusal: the check's own words", () => refusalText({ message: "Profile is starting." }), "Profile is starting."],
    ["refusal: a busy profile", () => refusalText({ message: null }), "Profile is busy with another operation."],
    ["refusal: a busy macro", () => refusalText({ message: null }, true), "Macro sequence is currently running."],
    ["refusal notice: a busy macro", () => say(refusalNotice({ message: null }, true)), "Macro sequence is currently running."],

    ["run failure: a profile's conflict, named", () => runFailureText(" workflow_profile_active ", null, null, "Shop 1"), "A workflow is already using Shop 1. Wait until it finishes before starting the agent or another run."],
    ["run failure: a missing parameter", () => runFailureText("Missing required workflow parameter 'email' (no default)", null, null, "P"), "The required value for email is missing. Enter it and try again."],
    ["run failure: any other text, secrets masked", () => runFailureText("login as hunter2 failed", secret, { password: "hunter2" }, "P"), "login as •••• failed"],

    ["diagnosis notice: the rules' cause, in the interface language", () => say(diagnosisNoticeText(diagnosis({}))), "The step did not finish within its time limit."],
    ["diagnosis notice: an AI's cause", () => say(diagnosisNoticeText(diagnosis({ ai_reviewed: true, cause: "The button moved." }))), "Likely cause: The button moved."],

    ["proxy refusal: SOCKS4", () => proxyRefusalText("socks4"), "SOCKS4 proxies are not supported. Use SOCKS5, HTTP or HTTPS."],
    ["proxy refusal: a scheme", () => proxyRefusalText("scheme", "ftp"), "ftp:// is not a proxy protocol. Use SOCKS5, HTTP or HTTPS."],
    ["proxy refusal: a port", () => proxyRefusalText("port", "99999"), 'The port "99999" is not a whole number from 1 to 65535.'],
    ["proxy refusal: a host", () => proxyRefusalText("host", "a b"), '"a b" is not a host name or an IP address.'],
    ["proxy refusal: an unreadable line", () => proxyRefusalText("unreadable"), "No proxy can be read from this line."],

    ["launch failed: Chrome", () => say(launchFailedTitle("chrome")), "Launch failed"],
    ["launch failed: Light", () => say(launchFailedTitle("light")), "Light worker failed"],
    ["workflow: assigned", () => workflowAssignedText(true, "Shop 1"), 'Assigned workflow to "Shop 1".'],
    ["workflow: removed", () => workflowAssignedText(false, "Shop 1"), 'Removed workflow from "Shop 1".'],
    ["already active: running", () => alreadyActiveText("running", "Shop 1"), '"Shop 1" is already running.'],
    ["already active: starting", () => alreadyActiveText("starting", "Shop 1"), '"Shop 1" is already starting.'],
    ["slaves: one", () => slaveButtonText(1, t), "1 Slave"],
    ["slaves: several", () => slaveButtonText(3, t), "3 slaves"],
    ["profile state: in Chrome", () => profileStateText("chrome", false), "Chrome (CDP)"],
    ["profile state: a Light worker", () => profileStateText("light", false), "Light (HTTP)"],
    ["profile state: failed", () => profileStateText(null, true), "Error"],
    ["profile state: idle", () => profileStateText(null, false), "Idle"],
    ["policy: none set", () => policyText(null, ["STRICT_LIGHT"]), "Standard"],
    ["policy: a known one", () => policyText("STRICT_LIGHT", ["STRICT_LIGHT"]), "Strict Light worker"],
    ["policy: an unknown one, as stored", () => policyText("CUSTOM_X", ["STRICT_LIGHT"]), "CUSTOM_X"],
    ["network paused: the control connection", () => networkPausedText("ControlLost"), "The browser control connection was lost. Network access stays paused while Brindlecrest reconnects and reapplies the fingerprint. Reload open pages after the notice clears."],
    ["network paused: the proxy", () => networkPausedText("ProxyDown"), "The proxy is not responding. Network access stays paused while Brindlecrest retries. Reload open pages after the notice clears."],
    ["profile save failed: an edit", () => profileSaveFailedTitle("edit"), "Profile update failed"],
    ["profile save failed: a clone is a creation", () => profileSaveFailedTitle("clone"), "Profile creation failed"],
    ["profile saved: created", () => say(profileSavedTitle("create", "Shop 1")), 'Successfully created profile "Shop 1".'],
    ["profile saved: updated", () => say(profileSavedTitle("edit", "Shop 1")), 'Successfully updated profile "Shop 1".'],
    ["profile saved: cloned", () => say(profileSavedTitle("clone", "Shop 1")), 'Successfully cloned profile "Shop 1".'],
    ["launch title: Chrome", () => say(batchLaunchTitle(false)), "Batch Chrome launch"],
    ["launch title: Light", () => say(batchLaunchTitle(true)), "Batch Light launch"],
    ["launch: all in Chrome", () => batchLaunchSummary(false, { success: 3, failed: 0, skipped: 0 }), "Successfully launched 3 profile(s) in Chrome mode."],
    ["launch: some failed in Chrome", () => batchLaunchSummary(false, { success: 2, failed: 1, skipped: 0 }), "Launched 2 profile(s), 1 failed."],
    ["launch: all as Light workers", () => batchLaunchSummary(true, { success: 2, failed: 0, skipped: 0 }), "Successfully launched 2 Light worker session(s)."],
    ["launch: some skipped as already active", () => batchLaunchSummary(true, { success: 1, failed: 1, skipped: 2 }), "Launched 1 Light worker session(s), 1 failed. 2 already running or starting."],
    ["clone: all", () => batchCloneSummary(4, 0), "Successfully cloned 4 browser profiles."],
    ["clone: some failed", () => batchCloneSummary(3, 1), "Cloned 3 browser profiles, 1 failed."],
    ["stop: all", () => batchStopSummary(2, 0), "Stopped 2 active profile session(s)."],
    ["stop: some failed", () => batchStopSummary(2, 1), "Stopped 2 active profile session(s), 1 failed."],
    ["stop skipped: not running", () => stopSkippedText("IDLE"), "Not running"],
    ["stop skipped: stopping already", () => stopSkippedText("STOPPING"), "Stopping"],

    ["import: all rows", () => say(importOutcomeNotice({ imported: 5, failures: [] }, 5, "none").message), "Successfully imported 5 profile(s) into database."],
    ["import: none, with reasons", () => say(importOutcomeNotice({ imported: 0, failures: [{ reason: "Row 1: bad" }, { reason: "Row 2: worse" }] }, 2, "none").message), "Row 1: bad, Row 2: worse"],
    ["import: none, without reasons", () => say(importOutcomeNotice({ imported: 0, failures: [] }, 0, t("import.none_imported")).message), "No profiles were imported."],
    ["import: some, the first reasons", () => say(importOutcomeNotice({ imported: 1, failures: ["a", "b", "c", "d"].map((reason) => ({ reason })) }, 5, "none").message), "Imported 1 of 5 profile(s); 4 failed: a; b; c; …"],
    ["run group: a task", () => t(groupTitleKey({ workflowId: null, batchId: null }, () => undefined), { workflow: "Login", count: 2 }), "Task group (2 profiles)"],
    ["run group: one workflow", () => t(groupTitleKey({ workflowId: "w", batchId: null }, () => undefined), { workflow: "Login" }), "Execution group: Login"],
    ["run group: a batch of one workflow", () => t(groupTitleKey({ workflowId: "w", batchId: "b" }, () => "one"), { workflow: "Login" }), "Workflow batch: Login"],
    ["run group: a batch of assigned workflows", () => t(groupTitleKey({ workflowId: "w", batchId: "b" }, () => "assigned"), { workflow: "Login" }), "Batch run: Login"],
    ["tunnel: connected, in any case", () => tunnelStatusText("connected", t), "Connected"],
    ["tunnel: reconnecting", () => tunnelStatusText("RECONNECTING", t), "Reconnecting"],
    ["tunnel: failed", () => tunnelStatusText("Failed", t), "Failed"],
    ["tunnel: a status without words, as it came", () => tunnelStatusText("handshaking", t), "handshaking"],
    ["tray notice: the title counts", () => say(trayIssuesNotice({ count: 3, latest_kind: "workflow_run_failed", latest_detail: "d" }).title), "Issues while Brindlecrest was in the background: 3"],
    ["tray notice: a failed run", () => say(trayIssuesNotice({ count: 1, latest_kind: "workflow_run_failed", latest_detail: "Login" }).message), "Workflow failed: Login"],
    ["tray notice: any other kind is a failed start", () => say(trayIssuesNotice({ count: 1, latest_kind: "profile_start_failed", latest_detail: "Shop" }).message), "Profile failed to start: Shop"],

    ["sign-in failure: the back end's text", () => signInFailureText("portal refused"), "portal refused"],
    ["sign-in failure: none given", () => signInFailureText(""), "Authentication failed"],
    ["sign-in failure: not a text", () => signInFailureText(undefined), "Authentication failed"],

    ["macro name: from its profile", () => sequenceNameFor("Shop 1"), "Sequence - Shop 1"],
    ["macro name: without a profile name", () => sequenceNameFor(""), "Sequence - Profile"],
    ["macro step: typing into a field", () => elementStepText(true, "Email", t), "Type into Email"],
    ["macro step: a click", () => elementStepText(false, "Sign in", t), "Click Sign in"],
    ["macro steps: one", () => stepCountText(1), "1 Step"],
    ["macro steps: several", () => stepCountText(3), "3 Steps"],
    ["macro steps: none", () => stepCountText(0), "0 Steps"],
    ["macro line: running", () => macroRunLine(false, 2, 5), "Running step 2 of 5"],
    ["macro line: paused", () => macroRunLine(true, 2, 5), "Paused at step 2 of 5"],
    ["macro audit: the title", () => say(macroAuditNotice({ score: 72, diagnostics: [], fragile_selectors_count: 0, fixed_sleeps_count: 0 }).title), "Macro health score: 72/100"],
    ["macro audit: nothing found", () => say(macroAuditNotice({ score: 100, diagnostics: [], fragile_selectors_count: 0, fixed_sleeps_count: 0 }).message), "Sequence is resilient (0 fragile selectors, 0 fixed sleeps)."],
    ["macro audit: findings", () => say(macroAuditNotice({ score: 40, diagnostics: [{}], fragile_selectors_count: 2, fixed_sleeps_count: 1 }).message), "Audited: 2 fragile selectors, 1 fixed sleeps."],
    ["macro normalized: fewer steps", () => say(macroNormalizedText(3)), "Normalized sequence: consolidated 3 redundant steps."],
    ["agent failure: a session's step limit", () => failureWords({ kind: "usage_limit", details: "", usage_limit: { kind: "session_steps", limit: 1200 } }, t, NOW, "en").text, "Session limit: 1,200 AI steps. Start a new session to continue."],
    ["agent thinking: seconds", () => thinkingDuration(42_400, t), "Thought for 42s"],
    ["agent thinking: minutes", () => thinkingDuration(75_000, t), "Thought for 1 min 15 s"],
    ["agent step: a value typed at run time", () => stepWords(typing("{{email}}"), [{ name: "email", label: "E-mail" } as WorkflowParameter], t, title) ?? "", "Type text: E-mail (you fill it in at run time)"],
    ["agent step: a masked value", () => stepWords(typing("••••"), [], t, title) ?? "", "Type text: A secret value (you fill it in at run time)"],
    ["agent starters: with a running profile", () => starters(t, { runningProfile: "Shop 1", from: null, workflow: null, newestRunFailed: null }).join(" | "), "Look at the page in Shop 1 and summarize it | Propose a workflow for a task I describe | List my browser profiles | List my workflows"],
    ["discard: a named workflow", () => discardChangesText("Login"), '"Login" has unsaved changes. Opening another workflow discards them.'],
    ["discard: an untitled one", () => discardChangesText(""), '"Untitled workflow" has unsaved changes. Opening another workflow discards them.'],
    ["run started: the profile launched first", () => runStartedText(true), "Profile launched and workflow is running."],
    ["run started: on a running profile", () => runStartedText(false), "The workflow is running."],
    ["step placed beside a branching node", () => addedBesideText(true, "Click", "If logged in"), '"Click" was placed beside "If logged in". Connect it from one of its branches.'],
    ["step placed below", () => addedBesideText(false, "Click", "Open page"), '"Click" was placed below "Open page", not connected.'],
    ["provider test: verified, with its models", () => providerTestText(tested({ models: ["m1", "m2"] }), t), "Connection verified successfully (HTTP 200) in 42 ms. Models: m1, m2"],
    ["provider test: a finding by its kind", () => providerTestText(tested({ is_success: false, kind: "rate_limited", status_code: 429, detail: "slow" }), t), "Rate limit exceeded: provider quota exhausted (HTTP 429): slow"],
    ["provider test: a finding without a name, as it came", () => providerTestText(tested({ is_success: false, kind: "other", message: " Something new " }), t), "Something new"],
    ["provider toggled: on", () => t(providerToggledTitle(true)), "Provider enabled"],
    ["provider toggled: off", () => t(providerToggledTitle(false)), "Provider disabled"],
    ["tool server toggled: on", () => say(mcpToggledNotice({ is_enabled: true, server_name: "brindlecrest-mcp", server_version: "1.2.0" }).title), "Brindlecrest MCP server enabled"],
    ["tool server toggled: its version", () => mcpToggledNotice({ is_enabled: false, server_name: "brindlecrest-mcp", server_version: "1.2.0" }).message, "brindlecrest-mcp v1.2.0"],
    ["tool server ping: in ms", () => say(pingLatencyText(12.4)), "The tool server answered in 12 ms."],
    ["tool server ping: under a ms", () => say(pingLatencyText(0.3)), "The tool server answered in under 1 ms."],
    ["update: profiles left open", () => updateStopFailedText(["Shop 1", "Shop 2"], t), "Could not close or save these profiles: Shop 1, Shop 2. Brindlecrest is still running. Resolve the issue and try again."],
    ["update: reopened after a sentence", () => withReopenedText("Install failed.", 2, t), "Install failed. Reopened 2 profiles."],
    ["update: reopened after a bare text", () => withReopenedText("disk full", 1, t), "disk full. Reopened 1 profiles."],
    ["update: none reopened", () => withReopenedText("disk full", 0, t), "disk full"],
    ["update: the agent's text and draft", () => restoredAgentText(true, true, t), "the text you were writing to Brindlecrest Agent and Brindlecrest Agent's workflow draft"],
    ["update: the agent's draft alone", () => restoredAgentText(false, true, t), "Brindlecrest Agent's workflow draft"],
    ["update: installed", () => restoredNotice("2.1.0", "2.1.0", [], t).title, "Updated to 2.1.0"],
    ["update: not installed", () => restoredNotice("2.0.0", "2.1.0", [], t).title, "The update was not installed. Your work has been restored."],
    ["update: version unknown", () => restoredNotice(null, "2.1.0", [], t).title, "Your work has been restored after the restart."],
    ["update: what came back", () => restoredNotice("2.1.0", "2.1.0", ["the Workflows draft", "2 browser profile(s)"], t).message, "Restored: the Workflows draft, 2 browser profile(s)."],
    ["update: only the screen came back", () => restoredNotice("2.1.0", "2.1.0", [], t).message, "Restored: your previous screen."],
    ["macro normalized: as many steps", () => say(macroNormalizedText(0)), "Normalized sequence: converted fixed sleeps to semantic waits and promoted resilient selectors."],
  ];

  it.each(cases)("%s", (_, build, want) => {
    expect(build()).toBe(want);
  });
});

describe("a sign-in the user broke off", () => {
  it.each([
    ["User cancelled the sign-in", true],
    ["ACCESS_DENIED by the portal", true],
    ["Sign-in Canceled", true],
    ["The portal did not answer", false],
  ] as const)("%s → %s", (text, cancelled) => {
    expect(isSignInCancelled(text)).toBe(cancelled);
  });
});
