#pragma once

#include "settings.h"

namespace dnspin {

// Makes one pass: lists the domain's records, then updates the record of
// subdomain+domain to the address the registrar reports for the caller, or
// adds an A record for it when the list has none. Each stage is written to the
// progress log. Returns only after a completed pass; any failure ends the
// process through fatal_stop.
void run_update(const Settings& settings);

}  // namespace dnspin
