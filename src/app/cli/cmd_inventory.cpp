// `sarvik inventory [--account NAME] [--scan]`: the stored base inventory of an account and
// its time-to-max estimate; with --scan the village is scanned first (through the layout
// editor, never saving) and the new snapshot stored.
#include <algorithm>

#include "app/cli/commands.h"
#include "app/config.h"
#include "app/number_text.h"
#include "app/safe_print.h"
#include "app/text_format.h"
#include "inventory/base_scan_service.h"

namespace sarvik::cli {

namespace {

// Joins the kinds as "kind=amount" with commas, in the container's order; a cost without entries
// becomes "-", so the line is never left blank. The cast drops any fraction of the amount.
std::string cost_text(const inventory::Cost& cost) {
  std::string out;
  for (const auto& [kind, amount] : cost)
    out += (out.empty() ? "" : ", ") + kind + "=" + format_thousands(int64_t(amount));
  return out.empty() ? "-" : out;
}

// Two buildings at level 10, one at 11 and three unread give "L10×2, L11×1, noma'lum×3". With no
// levels at all the text is empty.
std::string levels_text(const inventory::InventoryItem& item) {
  std::string out;
  for (const auto& [level, n] : item.level_counts) out += (out.empty() ? "" : ", ") + sarvik::format("L%d×%d", level, n);
  if (item.unknown_level_count > 0)
    out += (out.empty() ? "" : ", ") + sarvik::format("noma'lum×%d", item.unknown_level_count);
  return out;
}

// Prints from the general to the detailed: snapshot, item list, time to maximum, longest jobs,
// builders, next town hall. The snapshot is dereferenced at once, so callers must first make sure
// the result is a good one; the other parts are tested here.
void print_estimate(const inventory::AccountEstimate& e) {
  const inventory::Snapshot& s = *e.snapshot;
  safe_print(sarvik::format("Baza-inventar: «%s» (skanerlangan %s, %s)", s.account, e.scanned_age, s.scanned_at_iso));
  safe_print(e.town_hall_level ? sarvik::format("Shahar markazi: %d-daraja", *e.town_hall_level)
                               : std::string("Shahar markazi: darajasi noma'lum"));
  int buildings = 0;
  // Adds up the counts of the items, which is separate from the slot total: items with counts 3
  // and 2 make 5 buildings.
  for (const auto& [type, item] : s.items) buildings += item.count;
  safe_print(sarvik::format("Slotlar: %d | binolar: %d | turi aniqlanmagan slot: %d | darajasi o'qilmagan slot: %d",
                            s.total_slots, buildings, s.unknown_type_slots, s.unknown_level_slots));
  safe_print("");
  for (const auto& [type, item] : s.items)
    safe_print(sarvik::format("  %-24s %4d ta  %s", type, item.count, levels_text(item)));
  // A snapshot can come without an estimate; the report then ends after the item list, and the
  // next town hall is left out too.
  if (!e.estimate) return;
  const inventory::Estimate& m = *e.estimate;
  safe_print("");
  safe_print(sarvik::format("Maksimumgacha (TH %s, %d usta): %s", m.th_level ? std::to_string(*m.th_level) : "?",
                            m.n_builders, m.makespan_text));
  safe_print(sarvik::format("  Bitta usta bilan: %s | quyi chegara: %s", m.serial_text, m.lower_bound_text));
  safe_print(sarvik::format("  Ko'tariladigan bino: %d | allaqachon maksimal: %d", m.buildings_pending, m.already_max));
  // Types left out of the calculation are named, since the times and costs shown do not cover
  // them.
  if (!m.skipped_types.empty()) {
    std::string skipped;
    for (const auto& t : m.skipped_types) skipped += (skipped.empty() ? "" : ", ") + t;
    safe_print("  Hisobga olinmagan turlar (base_scan.type_map / element ma'lumoti yo'q): " + skipped);
  }
  safe_print("  Narx: " + cost_text(m.cost_total));
  // Shows at most five jobs, and fewer when there are fewer: 3 entries give 3 lines, none drops
  // the heading as well. The first entries are taken as they stand, so by_building must arrive
  // with the longest first.
  const size_t longest = std::min<size_t>(5, m.by_building.size());
  if (longest > 0) {
    safe_print("  Eng uzoq ishlar:");
    for (size_t i = 0; i < longest; ++i) {
      const auto& j = m.by_building[i];
      safe_print(sarvik::format("    %-28s L%d -> L%d  %s", j.id, j.from_level, j.to_level,
                                inventory::format_duration(double(j.seconds))));
    }
  }
  for (const auto& b : m.by_builder)
    safe_print(sarvik::format("  %d-usta: %s (%d ish)", b.builder, inventory::format_duration(double(b.seconds)),
                              b.jobs.size()));
  if (e.next_th) {
    const auto& n = *e.next_th;
    // Without a target level only the text is printed, with no cost, since the text then stands
    // alone as the answer.
    safe_print(n.target_th ? sarvik::format("Keyingi TH (%d): %s | narx: %s", *n.target_th, n.text, cost_text(n.cost))
                           : "Keyingi TH: " + n.text);
  }
}

// Both paths end in print_estimate and differ in where the snapshot comes from: a live scan with
// --scan, else the stored one. Exit code 1 means there was nothing to print.
int cmd_inventory(const Globals& globals, const CommandArgs& args) {
  const Value loaded = load_config(globals.config_path);
  const std::string account = args.text("--account").value_or(inventory::DEFAULT_ACCOUNT);
  if (args.flag("--scan")) {
    // Logging is set up only for a scan; it reads the configuration as loaded, whereas the scan
    // gets the one with defaults filled in.
    setup_command_logging(globals, loaded, false);
    inventory::LiveScanRequest request;
    request.account = account;
    const Value config = config_with_defaults(loaded);
    const inventory::LiveScanResult r = inventory::run_base_scan_live(config, request);
    // Success alone is not enough: the estimate is dereferenced below, so a scan that brings none
    // is treated as failed too.
    if (!r.ok || !r.estimate) {
      safe_print("Skaner muvaffaqiyatsiz: " + r.reason);
      return 1;
    }
    print_estimate(*r.estimate);
    return 0;
  }
  const inventory::AccountEstimate e = inventory::estimate_for_account(account, config_with_defaults(loaded));
  if (!e.ok) {
    // The message names the snapshot path that was looked for and the full command that would
    // create it for this account.
    safe_print(sarvik::format("«%s» akkaunti uchun baza-inventar snapshot yo'q (%s). Avval skanerlang: sarvik inventory "
                              "--account %s --scan",
                              account, inventory::snapshot_path(account, inventory::inventory_dir()), account));
    return 1;
  }
  print_estimate(e);
  return 0;
}

}  // namespace

Command inventory_command() {
  using K = CommandOption::Kind;
  Command c;
  c.name = "inventory";
  c.help = "Baza-inventar: saqlangan snapshot va maksimumgacha vaqt (--scan: avval qishloqni skanerlash, SAQLAMASDAN)";
  c.options = {
      {"--account", "Akkaunt nomi (std: default)", K::Text, "NAME"},
      {"--scan", "Avval Layout Editor orqali qishloqni skanerlash va yangi snapshotni saqlash"},
  };
  c.run = cmd_inventory;
  return c;
}

}  // namespace sarvik::cli
