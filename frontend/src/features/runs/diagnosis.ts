// The failure diagnosis of each run: the stored one (get_run_diagnosis), a new one
// (agent_diagnose_run) and those the back end sends as "agent:run-diagnosis". The diagnoses
// themselves live in the run store, beside the runs; this keeps what is being asked and what failed.

import { createStore } from "zustand/vanilla";
import { useStore } from "zustand";

import { commands, type AppErrorDto, type RunDiagnosisDto } from "../../bindings";
import { errorText } from "../../ipc/errors";
import { runsStore } from "../../shared/runs";

type Reply<T> = Promise<{ status: "ok"; data: T } | { status: "error"; error: AppErrorDto }>;

export interface DiagnosisDeps {
  getRunDiagnosis: (runId: string) => Reply<RunDiagnosisDto | null>;
  agentDiagnoseRun: (runId: string, useAi: boolean, language: string | null) => Reply<RunDiagnosisDto>;
  store: (d: RunDiagnosisDto) => void;
}

interface DiagnosisState {
  loading: Record<string, boolean>;
  error: Record<string, string | null>;
  fetch: (runId: string) => Promise<void>;
  diagnose: (runId: string, useAi: boolean, language: "vi" | "en") => Promise<void>;
}

export function createDiagnosisStore(deps: DiagnosisDeps) {
  return createStore<DiagnosisState>((set) => {
    const ask = async (runId: string, call: () => Reply<RunDiagnosisDto | null>) => {
      set((s) => ({ loading: { ...s.loading, [runId]: true }, error: { ...s.error, [runId]: null } }));
      let error: string | null = null;
      try {
        const r = await call();
        if (r.status === "error") error = errorText(r.error);
        else if (r.data) deps.store(r.data);
      } catch (e) {
        error = errorText(e);
      }
      set((s) => ({ loading: { ...s.loading, [runId]: false }, error: { ...s.error, [runId]: error } }));
    };
    return {
      loading: {},
      error: {},
      fetch: (runId) => ask(runId, () => deps.getRunDiagnosis(runId)),
      diagnose: (runId, useAi, language) => ask(runId, () => deps.agentDiagnoseRun(runId, useAi, language)),
    };
  });
}

export const diagnosisStore = createDiagnosisStore({
  getRunDiagnosis: (runId) => commands.getRunDiagnosis(runId),
  agentDiagnoseRun: (runId, useAi, language) => commands.agentDiagnoseRun(runId, useAi, language),
  store: (d) => runsStore.getState().setDiagnosis(d),
});

export function useDiagnosis<T>(select: (s: DiagnosisState) => T): T {
  return useStore(diagnosisStore, select);
}
