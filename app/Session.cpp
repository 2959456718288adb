/*
 * Connects the learner layer to the output conventions of the commands: learner errors become
 * CliError with an exit code, documents go to standard output and progress notes to standard
 * error. The run loop exists from construction, but learner_ stays null until prepare() has run,
 * and the accessors dereference it unchecked. JsonListPrinter writes its document in pieces, so it
 * relies on add() calls followed by one finish() to close it.
 */
#include "Session.h"

#include <iostream>

namespace ivracli {

Session::Session() : loop_(std::make_unique<platform::RunLoop>(platform::RunLoop::ClockKind::System)) {}

Session::~Session() = default;

void Session::prepare() {
    // take() throws for a bad setting before learner_ is assigned. The stall time must be put in
    // before settings is moved into the learner.
    learner::Settings settings = take(learner::Settings::resolve(flags));
    settings.stall_seconds = timeoutSeconds;
    learner_ = std::make_unique<learner::Learner>(std::move(settings), *loop_);
}

learner::ProgressFn Session::waitingNote() const {
    // Captures nothing, so the callback does not depend on this Session's lifetime.
    return [](const learner::Progress& p) {
        if (p.kind == learner::Progress::Kind::Waiting) std::cerr << "ivra: " << p.message << std::endl;
    };
}

int Session::exitCodeOf(learner::ErrorKind kind) {
    using K = learner::ErrorKind;
    // Declined maps to EXIT_OK, so a thrown CliError can still carry the code for success.
    switch (kind) {
    case K::Failed:
    case K::NotFound:
    case K::NotSignedIn:
    case K::SignedOut:
    case K::Cancelled: return EXIT_FAILED;
    case K::BadInput: return EXIT_USAGE;
    case K::Store:
    case K::Busy:
    case K::NotConfigured: return EXIT_STORE;
    case K::Declined: return EXIT_OK;
    }
    return EXIT_FAILED;
}

CliError Session::failure(const learner::Error& error, nlohmann::json detail) {
    // addError writes members into detail, so a value of another JSON type is first replaced by an
    // empty object.
    if (!detail.is_object()) detail = nlohmann::json::object();
    learner::addError(detail, error);
    // Message and cause travel as their own CliError arguments; the other members stay in detail.
    detail.erase("error");
    detail.erase("cause");
    return CliError(exitCodeOf(error.kind), error.message, Cause{error.cause.text}, std::move(detail));
}

std::string Session::tr(const std::string& english) { return learner::Learner::tr(english); }

std::ostream& Session::out() { return std::cout; }

void Session::printJson(const nlohmann::json& doc) {
    // The replace handler substitutes ill-formed UTF-8, where the default one would throw.
    std::cout << doc.dump(2, ' ', false, nlohmann::json::error_handler_t::replace) << "\n" << std::flush;
}

namespace {

std::string dumped(const nlohmann::json& v) { return v.dump(2, ' ', false, nlohmann::json::error_handler_t::replace); }

// The text of v as it stands at the given depth of a document printed with an
// indentation of two.
std::string indented(const nlohmann::json& v, const std::string& by) {
    // JSON escapes line breaks inside strings, so each '\n' found here belongs to the layout and
    // may take the extra indentation.
    std::string text = dumped(v), out;
    out.reserve(text.size() + 64);
    for (char c : text) {
        out += c;
        if (c == '\n') out += by;
    }
    return out;
}

}  // namespace

void Session::JsonListPrinter::add(const nlohmann::json& item) {
    // The first item opens the document and the array; later ones just add a comma and a new line.
    std::cout << (count_++ == 0 ? "{\n  " + dumped(key_) + ": [\n    " : std::string(",\n    "))
              << indented(item, "    ");
}

void Session::JsonListPrinter::finish(const nlohmann::json& extra) {
    std::cout << (count_ == 0 ? "{\n  " + dumped(key_) + ": []" : std::string("\n  ]"));
    for (const auto& [name, value] : extra.items()) std::cout << ",\n  " << dumped(name) << ": " << indented(value, "  ");
    std::cout << "\n}\n" << std::flush;
}

}  // namespace ivracli
