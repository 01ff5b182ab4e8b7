#pragma once

#include "settings.h"

namespace dnspin {

// Makes one pass: lists the domain's records, then updates the record named
// record_name(settings) to the address the registrar reports for the
// caller, or adds an A record of that name when the list has none. Entries
// of another type than A are never the record; one that already holds the
// address with a TTL of 3600 gets no change request. Each stage is written
// to the progress log. Returns only after a completed pass; any failure,
// a registrar's code other than 300 among them, ends the process through
// fatal_stop.
void run_update(const Settings& settings);

}  // namespace dnspin
