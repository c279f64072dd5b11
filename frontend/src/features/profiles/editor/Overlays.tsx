import { Suspense, useEffect } from "react";

import { onDemand, OnFirstOpen } from "../../../ui/onDemand";
import { restoreSession } from "../../auth/auth";
import { needsMock } from "../../../ipc/bridge";
import { uiStore, useUi } from "../../../shared/ui";
import { restoreAfterUpdate } from "../../update/restart";
import { RestartDialog } from "../../update/UpdateViews";
import { startAutomaticChecks } from "../../update/updateStore";
import { restoreDeps } from "../../update/wiring";

const BatchImportModal = onDemand(() => import("../import/BatchImportModal").then((m) => m.default));
const ProfileDrawer = onDemand(() => import("./ProfileDrawer").then((m) => m.ProfileDrawer));
const BulkProxyTest = onDemand(() => import("../../proxies/Proxies").then((m) => m.BulkProxyTest));

// The batch import opens over any screen; the hub's button and the command center use this.
export function openBatchImport(): void {
  uiStore.getState().setBatchImport(true);
}

// Once per page load, after the first fetch of the profile list.
let restored = false;
export function restoreOnce(): void {
  if (restored) return;
  restored = true;
  void restoreAfterUpdate(restoreDeps);
}

// The profile drawer, batch import, bulk proxy test and restart dialog, over every screen; and
// the sign-in restore and the silent update checks of a page with a back end.
export function FormsOverlays() {
  const importOpen = useUi((s) => s.batchImportOpen);
  const drawerOpen = useUi((s) => s.drawer.open);
  const bulkTestOpen = useUi((s) => s.bulkProxyTestOpen);
  useEffect(() => {
    void restoreSession();
    if (needsMock()) return;
    return startAutomaticChecks();
  }, []);
  return (
    <>
      <OnFirstOpen open={drawerOpen}>
        <ProfileDrawer />
      </OnFirstOpen>
      {importOpen && (
        <Suspense fallback={null}>
          <BatchImportModal onClose={() => uiStore.getState().setBatchImport(false)} />
        </Suspense>
      )}
      <OnFirstOpen open={bulkTestOpen}>
        <BulkProxyTest />
      </OnFirstOpen>
      <RestartDialog />
    </>
  );
}
