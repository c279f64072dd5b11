import { ComingLater } from "../../app/ComingLater";

export function AiMcpHub() {
  return <ComingLater titleKey="nav.ai_mcp" />;
}
