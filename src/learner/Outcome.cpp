/*
 * Turns the error values of the learner layer into the fixed strings and members that its JSON
 * documents carry. The two name functions are plain lookups without state, and addError uses both
 * to write a failure into a document that its caller has already begun. The toJson template for a
 * Result calls it last, so the error members join whatever partial value was written before.
 */
#include "learner/Outcome.h"

namespace learner {

const char* causeKindName(CauseKind kind) {
    switch (kind) {
    case CauseKind::None: return "none";
    case CauseKind::ConnectionRefused: return "connection_refused";
    case CauseKind::UnknownHost: return "unknown_host";
    case CauseKind::ConnectionFailed: return "connection_failed";
    case CauseKind::ConnectionLost: return "connection_lost";
    case CauseKind::Stall: return "stall";
    case CauseKind::TimedOut: return "timed_out";
    case CauseKind::Tls: return "tls";
    case CauseKind::BadAddress: return "bad_address";
    case CauseKind::Transport: return "transport";
    case CauseKind::HttpStatus: return "http_status";
    case CauseKind::ReplyCode: return "reply_code";
    case CauseKind::BadReply: return "bad_reply";
    case CauseKind::StoreLocked: return "store_locked";
    case CauseKind::StoreDamaged: return "store_damaged";
    case CauseKind::StoreReadOnly: return "store_read_only";
    case CauseKind::StoreFull: return "store_full";
    case CauseKind::StoreMissing: return "store_missing";
    case CauseKind::Store: return "store";
    case CauseKind::RefusedFileName: return "refused_file_name";
    case CauseKind::Input: return "input";
    case CauseKind::SignedOut: return "signed_out";
    case CauseKind::Other: return "other";
    }
    // With no default label above, a compiler can warn about an enumerator that lacks a case; a
    // value outside the enum ends here.
    return "other";
}

const char* errorKindName(ErrorKind kind) {
    switch (kind) {
    case ErrorKind::Failed: return "failed";
    case ErrorKind::NotFound: return "not_found";
    case ErrorKind::BadInput: return "bad_input";
    case ErrorKind::Store: return "store";
    case ErrorKind::Busy: return "busy";
    case ErrorKind::NotConfigured: return "not_configured";
    case ErrorKind::NotSignedIn: return "not_signed_in";
    case ErrorKind::SignedOut: return "signed_out";
    case ErrorKind::Declined: return "declined";
    case ErrorKind::Cancelled: return "cancelled";
    }
    return "failed";
}

// The document must be an object or null, since the string subscript throws on other JSON types.
// Members of the same name are overwritten.
void addError(nlohmann::json& doc, const Error& error) {
    doc["error"] = error.message;
    doc["error_kind"] = errorKindName(error.kind);
    if (error.kind == ErrorKind::SignedOut) doc["signed_out"] = true;
    if (error.kind == ErrorKind::NotSignedIn) doc["signed_in"] = false;
    // A text alone is enough: kind None with the text "disk" gives cause "disk" and cause_kind
    // "none".
    if (error.cause.known()) {
        doc["cause"] = error.cause.text;
        doc["cause_kind"] = causeKindName(error.cause.kind);
    }
}

}  // namespace learner
