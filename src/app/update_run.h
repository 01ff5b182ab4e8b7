#pragma once

#include "settings.h"

namespace dnspin {

// Makes one pass, each stage written to the progress log:
// - lists the domain's records; a transport failure, a status other than
//   200, a body that does not decode, or a reply.code present that does not
//   confirm (list_refusal(), app/verdict.h) ends the process through
//   fatal_stop, nothing changed;
// - decide()s (app/decision.h) on the record of record_name(settings):
//   entries of a type other than kRecordType are never the record; one that
//   already holds the reported address with a TTL of kRecordTtl gets no
//   change request, and the pass ends there;
// - otherwise sends the update of that record to the address the registrar
//   reports for the caller, or the add of a kRecordType record of that name
//   when the list has none. A transport failure, a status other than 200,
//   or a change reply that does not confirm the change (change_refusal(),
//   app/verdict.h) ends the process through fatal_stop.
// Returns only after a completed pass.
void run_update(const Settings& settings);

}  // namespace dnspin
