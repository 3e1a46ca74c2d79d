// vq2 check --json: a check's report as one JSON object, each finding with
// the stable word of its kind and of its repair.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "vq2/check.h"
#include "vq2/damage_report.h"

namespace vq2::cli {

// The snake_case word of a finding kind ("run_free"), never changed once
// printed; empty for a value no row names.
std::string_view FindingKindWord(FindingKind kind);

// The snake_case word of a repair ("clear_entry"); empty for kNone.
std::string_view RepairActionWord(RepairAction action);

// The words of a check's failed transfer: "refused", or the host error's.
std::string TransferWords(int32_t code);

// The report of the check of image (a host path, UTF-8) as one JSON object
// and a newline: status, the failed transfer, every finding in the order
// found (kind, severity, path, the sectors it names, the values found and
// expected, the repair and whether it was made), the counts of findings, the
// volume's counts (null when the check did not reach its end), and with
// losses (check --bad-map) what the unread sectors lose (JsonDamage; null
// without).
std::string CheckJson(std::string_view image, const CheckReport& report,
                      const DamageReport* losses = nullptr);

}  // namespace vq2::cli
