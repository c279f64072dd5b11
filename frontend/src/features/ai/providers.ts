// The AI provider types the dialog offers, their defaults, the checks before a test or a save,
// and the connection test's result in words.

import type { AiProviderDto, SaveAiProviderInput } from "../../bindings";

export type ProviderType = "openai" | "anthropic" | "gemini" | "deepseek" | "bedrock" | "vertex" | "vercel" | "ollama" | "custom" | "brindlecrest_cloud";

export interface ProviderTypeInfo {
  type: ProviderType;
  name: string;
  defaultModel: string;
  models: readonly string[];
  needsKey: boolean;
  // The address a new provider of the type starts with; "" for the hosted service.
  endpoint: string;
}

const bedrockModel = "anthropic.claude-sonnet-5-5";

// Default endpoints are configuration: the providers' public API addresses.
export const PROVIDER_TYPES: readonly ProviderTypeInfo[] = [
  { type: "openai", name: "OpenAI", defaultModel: "gpt-4o", models: ["gpt-4o", "gpt-4o-mini", "o1-preview", "o3-mini"], needsKey: true, endpoint: "https://api.openai.com/v1" },
  { type: "anthropic", name: "Anthropic Claude", defaultModel: "claude-3-5-sonnet-latest", models: ["claude-3-5-sonnet-latest", "claude-3-5-haiku-latest", "claude-3-opus-latest"], needsKey: true, endpoint: "https://api.anthropic.com/v1" },
  { type: "gemini", name: "Google Gemini", defaultModel: "gemini-1.5-flash", models: ["gemini-1.5-flash", "gemini-1.5-pro", "gemini-2.0-flash-exp"], needsKey: true, endpoint: "https://generativelanguage.googleapis.com/v1beta" },
  { type: "deepseek", name: "DeepSeek", defaultModel: "deepseek-flash", models: ["deepseek-flash", "deepseek-v4-pro"], needsKey: true, endpoint: "https://api.deepseek.com/v1" },
  { type: "bedrock", name: "AWS Bedrock", defaultModel: `global.${bedrockModel}`, models: ["global", "us", "eu"].map((p) => `${p}.${bedrockModel}`), needsKey: true, endpoint: bedrockEndpoint("us-east-1") },
  { type: "vertex", name: "Google Vertex AI", defaultModel: "gemini-3.8-flash", models: ["gemini-3.8-flash", "gemini-2.5-flash"], needsKey: true, endpoint: vertexEndpoint("", "global") },
  { type: "vercel", name: "Vercel AI Gateway", defaultModel: "anthropic/claude-sonnet-5.5", models: ["anthropic/claude-sonnet-5.5", "openai/gpt-6.2-sol", "google/gemini-3.8-flash"], needsKey: true, endpoint: "https://ai-gateway.vercel.sh/v1" },
  { type: "ollama", name: "Ollama (Local)", defaultModel: "llama3", models: ["llama3", "mistral", "qwen2.5-coder", "deepseek-r1"], needsKey: false, endpoint: "http://localhost:11434" },
  { type: "custom", name: "Custom (OpenAI Compatible)", defaultModel: "default-model", models: ["default-model"], needsKey: true, endpoint: "https://api.example.com/v1" },
  { type: "brindlecrest_cloud", name: "Brindlecrest Cloud", defaultModel: "", models: [], needsKey: false, endpoint: "" },
];

export function typeInfo(type: string): ProviderTypeInfo {
  return PROVIDER_TYPES.find((p) => p.type === type) ?? PROVIDER_TYPES.find((p) => p.type === "custom")!;
}

export function bedrockEndpoint(region: string): string {
  return `https://bedrock-runtime.${region}.amazonaws.com`;
}

export function vertexEndpoint(project: string, location: string): string {
  const host = location === "global" ? "aiplatform.googleapis.com" : `${location}-aiplatform.googleapis.com`;
  return project ? `https://${host}/v1/projects/${project}/locations/${location}` : `https://${host}/v1`;
}

// The region, project and location read back from a stored endpoint, where it has them.
export function bedrockRegionOf(endpoint: string): string {
  return /^https:\/\/bedrock-runtime\.([a-z0-9-]+)\.amazonaws\.com/.exec(endpoint)?.[1] ?? "us-east-1";
}
export function vertexPartsOf(endpoint: string): { project: string; location: string } {
  const m = /\/projects\/([^/]+)\/locations\/([^/?#]+)/.exec(endpoint);
  return { project: m?.[1] ?? "", location: m?.[2] ?? "global" };
}

export const isAwsRegion = (s: string): boolean => /^[a-z]{2}(-gov)?-[a-z]+-\d$/.test(s.trim());
export const isGcpProject = (s: string): boolean => s.trim() === "" || /^[a-z][a-z0-9-]{4,28}[a-z0-9]$/.test(s.trim());
export const isVertexLocation = (s: string): boolean => s.trim() === "global" || /^[a-z]+-[a-z]+\d$/.test(s.trim());

export interface ProviderForm {
  id: string | null;
  name: string;
  type: ProviderType;
  endpoint: string;
  // What was typed; "" keeps the stored key.
  apiKey: string;
  model: string;
  enabled: boolean;
  isDefault: boolean;
  region: string;
  project: string;
  location: string;
}

export function newForm(type: ProviderType = "openai"): ProviderForm {
  const info = typeInfo(type);
  return { id: null, name: info.name, type, endpoint: info.endpoint, apiKey: "", model: info.defaultModel, enabled: true, isDefault: false, region: "us-east-1", project: "", location: "global" };
}

export function formOf(p: AiProviderDto): ProviderForm {
  const type = typeInfo(p.provider_type).type;
  const v = vertexPartsOf(p.api_endpoint);
  return { id: p.id, name: p.name, type, endpoint: p.api_endpoint, apiKey: "", model: p.default_model, enabled: p.is_enabled, isDefault: p.is_default, region: bedrockRegionOf(p.api_endpoint), project: v.project, location: v.location };
}

// The endpoint the form stands for: built from the region, or project and location, where the
// type builds it.
export function formEndpoint(f: ProviderForm): string {
  if (f.type === "brindlecrest_cloud") return "";
  if (f.type === "bedrock") return bedrockEndpoint(f.region.trim());
  if (f.type === "vertex") return vertexEndpoint(f.project.trim(), f.location.trim());
  return f.endpoint.trim();
}

export function inputOf(f: ProviderForm): SaveAiProviderInput {
  const cloud = f.type === "brindlecrest_cloud";
  const key = f.apiKey.trim();
  return {
    id: f.id,
    name: f.name.trim(),
    provider_type: f.type,
    api_endpoint: formEndpoint(f),
    api_key: cloud || !key ? null : key,
    default_model: f.model.trim(),
    is_enabled: f.enabled,
    is_default: f.isDefault,
  };
}

// The text key of the first reason the form cannot be tested (or, with `forSave`, saved).
export function formProblem(f: ProviderForm, hasStoredKey: boolean, forSave: boolean): string | null {
  const info = typeInfo(f.type);
  if (!f.name.trim()) return forSave ? "ai_providers.name_required" : "ai_providers.name_required_test";
  if (info.needsKey && !hasStoredKey && !f.apiKey.trim()) return "ai_providers.key_required";
  if ((f.type === "custom" || f.type === "ollama") && !f.endpoint.trim()) return "ai_providers.endpoint_required";
  if (f.type === "bedrock" && !isAwsRegion(f.region)) return "agent.setup_bad_region";
  if (f.type === "vertex" && !isGcpProject(f.project)) return "agent.setup_bad_project";
  if (f.type === "vertex" && !isVertexLocation(f.location)) return "agent.setup_bad_location";
  if (forSave && f.type !== "brindlecrest_cloud" && !f.model.trim()) return "ai_providers.model_required";
  return null;
}

export function formDirty(f: ProviderForm, opened: ProviderForm): boolean {
  return f.apiKey !== "" || (Object.keys(f) as (keyof ProviderForm)[]).some((k) => f[k] !== opened[k]);
}
