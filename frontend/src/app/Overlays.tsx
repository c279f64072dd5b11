import { Suspense, useEffect } from "react";

import { onDemand, OnFirstOpen } from "../ui/onDemand";
import { restoreSession } from "../shared/auth";
import { needsMock } from "../ipc/bridge";
import { uiStore, useUi } from "../shared/ui";
import { restoreAfterUpdate } from "../features/update/restart";
import { RestartDialog } from "../features/update/UpdateViews";
import { startAutomaticChecks } from "../features/update/updateStore";
import { restartDeps, restoreDeps } from "./updateWiring";

const BatchImportModal = onDemand(() => import("../features/profiles/import/BatchImportModal").then((m) => m.default));
// The profile form shows the proxies screen's proxy fields.
const ProfileDrawer = onDemand(() =>
  Promise.all([import("../features/profiles/editor/ProfileDrawer"), import("../features/proxies/ProxyEditor")]).then(([drawer, proxies]) => {
    const ProxyEditor = proxies.ProxyEditor;
    return function Drawer() {
      return <drawer.ProfileDrawer ProxyEditor={ProxyEditor} />;
    };
  }),
);
const BulkProxyTest = onDemand(() => import("../features/proxies/Proxies").then((m) => m.BulkProxyTest));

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
      <RestartDialog deps={restartDeps} />
    </>
  );
}
