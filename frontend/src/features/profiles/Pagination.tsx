import { useT } from "../../i18n";
import { PAGE_SIZES, profilesStore, useProfiles } from "../../shared/profiles";

export function Pagination() {
  const t = useT();
  const page = useProfiles((s) => s.page);
  const limit = useProfiles((s) => s.limit);
  const total = useProfiles((s) => s.total);
  const pages = Math.max(1, Math.ceil(total / limit));
  const store = () => profilesStore.getState();
  return (
    <nav className="pagination" aria-label={t("profiles.pagination")}>
      <button disabled={page <= 1} onClick={() => store().setPage(page - 1)} aria-label={t("profiles.prev_page")}>
        ‹
      </button>
      <span data-testid="page-label">{t("profiles.page_of", { page, pages })}</span>
      <button disabled={page >= pages} onClick={() => store().setPage(page + 1)} aria-label={t("profiles.next_page")} data-testid="next-page">
        ›
      </button>
      <select aria-label={t("profiles.page_size")} value={limit} onChange={(e) => store().setLimit(Number(e.target.value))} data-testid="page-size">
        {PAGE_SIZES.map((n) => (
          <option key={n} value={n}>
            {t("profiles.per_page", { count: n })}
          </option>
        ))}
      </select>
    </nav>
  );
}
