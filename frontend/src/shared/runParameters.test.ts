import { beforeAll, describe, expect, it } from "vitest";

import type { WorkflowParameter } from "../bindings";
import { setLang } from "../i18n";
import { isSecretParameter, missingRequired, requestRunParameters, runParametersStore, valuesToSend } from "./runParameters";
import { runFailureText } from "./messages";

const param = (name: string, over: Partial<WorkflowParameter> = {}): WorkflowParameter => ({ name, type: "string", label: "", required: false, ...over });

beforeAll(() => setLang("en"));

describe("secret parameters", () => {
  it.each([
    [param("x", { type: " Password " }), true],
    [param("x", { type: "OTP" }), true],
    [param("x", { type: "text" }), false],
    [param("mật_khẩu"), true],
    [param("x", { label: "Mã xác thực" }), true],
    [param("ma-bao-mat"), true],
    [param("mabaomat"), true],
    [param("user_api-key"), true],
    [param("apiKey"), true],
    [param("one-time code"), true],
    [param("card", { label: "CVV" }), true],
    [param("pin"), true],
    [param("shipping_address"), false],
    [param("spinner"), false],
    [param("passenger"), false],
    [param("email", { label: "Account pass" }), true],
    [param("2FA backup"), true],
    [param("username", { label: "Login" }), false],
  ])("%o is secret: %s", (p, secret) => {
    expect(isSecretParameter(p)).toBe(secret);
  });
});

describe("run failure texts", () => {
  const params = [param("mật_khẩu"), param("shipping"), param("token", { type: "text" })];
  const values = { "mật_khẩu": "hunter2", shipping: "Main St", token: "abc" };

  it("masks every secret value wherever it occurs, and leaves the others", () => {
    const text = runFailureText("login with hunter2 failed at Main St (hunter2, abc)", params, values, "P");
    expect(text).toBe("login with •••• failed at Main St (••••, ••••)");
  });

  it("names the profile for the four conflict codes", () => {
    expect(runFailureText("workflow_profile_active", null, null, "Shop 1")).toBe(
      "A workflow is already using Shop 1. Wait until it finishes before starting the agent or another run.",
    );
    expect(runFailureText(" agent_turn_active ", null, null, "Shop 1")).toContain("The agent is working on Shop 1.");
  });

  it("rewords a missing required parameter, and only the whole text", () => {
    expect(runFailureText("Missing required workflow parameter 'email' (no default)", params, values, "P")).toBe(
      "The required value for email is missing. Enter it and try again.",
    );
    const longer = "Step 2: Missing required workflow parameter 'email' (no default)";
    expect(runFailureText(longer, null, null, "P")).toBe(longer);
  });

  it("leaves the text as it is without the parameters or values", () => {
    expect(runFailureText("hunter2 rejected", params, null, "P")).toBe("hunter2 rejected");
  });
});

describe("run parameter values", () => {
  const params = [
    param("email", { required: true }),
    param("region", { required: true, default_value: "eu" }),
    param("count", { type: "number" }),
    param("headless", { type: "boolean" }),
  ];

  it("stops on a blank required field without a default; one with a default may stay blank", () => {
    expect(missingRequired(params, { email: " ", region: "" })).toEqual(["email"]);
    expect(missingRequired(params, { email: "a@b.c", region: "" })).toEqual([]);
  });

  it("sends only the non-blank values, typed by the parameter", () => {
    expect(valuesToSend(params, { email: "a@b.c", region: "", count: "3", headless: "TRUE" })).toEqual({ email: "a@b.c", count: 3, headless: true });
    expect(valuesToSend(params, { email: "x", count: "three" })).toEqual({ email: "x", count: "three" });
  });

  it("runs a workflow without parameters at once, and counts a second request as cancelled", async () => {
    expect(await requestRunParameters("W", [], false)).toEqual({});
    const first = requestRunParameters("W", params, false);
    expect(await requestRunParameters("V", params, true)).toBeNull();
    runParametersStore.getState().request?.resolve({ email: "a" });
    expect(await first).toEqual({ email: "a" });
    expect(runParametersStore.getState().request).toBeNull();
  });
});
