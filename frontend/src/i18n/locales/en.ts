import type { Catalog } from "../languages";

// English: the fallback of every other catalogue, part of the entry script.
const en: Catalog = {
  "app.coming_later_title": "Coming in a later version",
  "app.coming_later_body": "This screen is not part of this version of Brindlecrest yet.",
  "app.mock_banner": "Mock back end: sample data for design work. Nothing is saved and no browser starts.",
  "app.crash_title": "Application crash detected",
  "app.crash_body": "An unhandled error interrupted the Brindlecrest interface rendering.",
  "app.crash_reload": "Reload",
  "app.crash_copy": "Copy details",
  "app.crash_copied": "Copied details",
  "app.crash_export": "Export bug report",
  "app.crash_report_saved": "Report saved: {path}",
  "app.crash_export_failed": "Export failed: {error}",
  "app.crash_show_details": "Show details",
  "app.crash_hide_details": "Hide details",
  "app.loading": "Loading…",

  "common.product_name": "Brindlecrest",
  "common.close": "Close",
  "common.dismiss": "Dismiss",
  "common.error": "Error",
  "common.unavailable": "Unavailable",

  "nav.section_operations": "Operations",
  "nav.section_automation": "Automation",
  "nav.section_platform": "Platform",
  "nav.profiles": "Profiles",
  "nav.proxies": "Proxies",
  "nav.runs": "Runs",
  "nav.agent": "Agent",
  "nav.scheduler": "Workflows",
  "nav.cluster": "Cluster",
  "nav.ai_mcp": "AI & MCP",
  "nav.logs": "Logs",
  "nav.settings": "Settings",

  "sidebar.beta": "Beta",
  "sidebar.collapse": "Collapse the side bar",
  "sidebar.expand": "Expand the side bar",

  "header.search_placeholder": "Search profiles…",
  "header.ram": "RAM",
  "header.cpu": "CPU",
  "header.chrome": "Chrome",
  "header.light": "Light",
  "header.ram_tooltip": "RAM usage: {used} / {total} ({percent}%)",
  "header.peak_ram_tooltip": "Peak RAM (P95): {value}",
  "header.cpu_tooltip": "CPU usage: {percent}%",
  "header.chrome_tooltip": "Chrome browsers running: {count}",
  "header.light_tooltip": "Light workers running: {count}",
  "header.metrics_unavailable": "System readings are unavailable: {error}",
  "header.emergency_stop": "Emergency stop",
  "header.emergency_stop_title": "Emergency stop all",
  "header.emergency_stop_done": "Successfully closed {count} active browser(s). System resources cleared.",
  "header.emergency_stop_failed": "Emergency stop failed",
  "header.theme_to_dark": "Switch to the dark theme",
  "header.theme_to_light": "Switch to the light theme",
  "header.language": "Language",

  "error.admission_resource_saturation":
    "This computer is busy (CPU {cpu}%, {ram} RAM free), so no more profiles can start yet. Try again in a moment.",
  "error.admission_maximum_browsers":
    "The limit of {limit} open profiles has been reached. Change it in {settings} › {section}, then try again.",
  "error.admission_telemetry_unavailable":
    "System resource readings are unavailable, so Brindlecrest could not confirm that another profile can start. Try again in a moment.",
  "error.launch_unreadable_fingerprint":
    "This profile's stored fingerprint cannot be read. In the profile editor, open {tab} and choose {action} to generate a new fingerprint before starting.",
  "error.launch_unusable_proxy":
    "This profile's stored proxy cannot be read or has no host. In the profile editor, enter a valid proxy or choose {direct} before starting.",
  "error.settings_system_tab": "System",
  "error.fingerprint_tab": "Fingerprint",
  "error.randomize_action": "Randomize",
  "error.direct_connection": "Direct connection",

  "status.idle": "Idle",
  "status.starting": "Starting",
  "status.running": "Running",
  "status.stopping": "Stopping",
  "status.completed": "Completed",
  "status.failed": "Failed",
  "status.cancelled": "Cancelled",

  "time.just_now": "Just now",
  "time.seconds_ago": "{count}s ago",
  "time.minutes_ago": "{count}m ago",
  "time.hours_ago": "{count}h ago",
  "time.days_ago": "{count}d ago",

  "telemetry.title": "Help improve Brindlecrest?",
  "telemetry.body": "Choose what Brindlecrest may send. Nothing is sent until you decide, and you can change this in Settings.",
  "telemetry.crash_reports": "Crash reports",
  "telemetry.crash_reports_hint": "The kind of error only, never messages or page contents.",
  "telemetry.usage_analytics": "Anonymous usage statistics",
  "telemetry.usage_analytics_hint": "Counts of the features used, in coarse buckets.",
  "telemetry.send_nothing": "Send nothing",
  "telemetry.save": "Save my choice",
  "telemetry.save_failed": "Your telemetry choice could not be saved",

  "runs.execution_failed_title": "Workflow Execution Failed",
  "runs.run_error": "Run {run_id} encountered an error.",

  "auth.welcome": "Welcome to Brindlecrest",
  "auth.failed": "Authentication failed",
  "auth.sign_in_failed": "Could not complete sign-in.",

  "behaviors.proxy_check_title": "Startup proxy check finished",
  "behaviors.proxy_check_body": "{{alive}} alive, {{dead}} offline out of {{total}} proxies",

  "run_diagnosis.toast_title": "A failed run was diagnosed",
  "run_diagnosis.toast_body": "Likely cause: {cause}",

  "toast.dismiss": "Dismiss the notification",

  "tray.open": "Open Brindlecrest",
  "tray.status_idle": "No profiles running",
  "tray.status_running": "{{count}} profiles running",
  "tray.issues_summary": "{{count}} problems need attention",
  "tray.issue_workflow_failed": "Workflow failed: {{detail}}",
  "tray.issue_profile_start_failed": "Profile failed to start: {{detail}}",
  "tray.stop_all": "Stop all profiles",
  "tray.quit": "Quit Brindlecrest",
  "tray.quit_running": "Quit and stop {{count}} profiles",
  "tray.issues_seen": "Issues while Brindlecrest was in the background: {{count}}",
};

export default en;
