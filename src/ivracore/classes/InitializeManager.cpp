/*
 * Writes the shared configuration, puts the application's SQLite database in place from an
 * embedded template, and brings an older database up to the configured version. Construction comes
 * first: it fills the configuration from which every later call reads the database path, key and
 * version. dbVersionCheck() then reads the stored version, collects the SQL of the outstanding
 * steps in queue_, and runs it in one transaction together with the new version number. While the
 * steps are queued, tables_ mirrors the tables and columns that will exist by then, so that
 * nothing is added twice. Once the version is right, a set of indexes is made where missing; a
 * failure there is only logged.
 */
#include "ivracore/classes/InitializeManager.h"

#include <algorithm>
#include <cctype>
#include <climits>
#include <cmath>

#include "common/ValueConvert.h"
#include "ivracore/classes/IvraCoreConfig.h"
#include "platform/Files.h"
#include "platform/Log.h"

namespace embedded {
// Declared without a bound, so sizeof cannot give the length; it has to come from the second
// symbol.
extern const unsigned char ori_zindra_db[];
extern const std::size_t ori_zindra_db_size;
}  // namespace embedded

namespace ivracore {

namespace fs = platform::files;

// Points at static data that the caller must not free. The bytes are a binary image, so they are
// to be used with templateDatabaseSize() and not as a C string.
const unsigned char* templateDatabase() { return embedded::ori_zindra_db; }
std::size_t templateDatabaseSize() { return embedded::ori_zindra_db_size; }

namespace {

// These names go unquoted into the SQL, so they must stay plain identifiers. kIndexes spells some
// of the same tables out again, and a renamed table has to change in both places.
constexpr const char* kContents = "sr_zindra_contents";
constexpr const char* kHeaders = "sr_zindra_record_headers";
constexpr const char* kDetails = "sr_zindra_record_details";
constexpr const char* kCourses = "sr_courses";
constexpr const char* kLessons = "sr_lessons";
constexpr const char* kTests = "sr_tests";

// SQLite matches table and column names without regard to case, so names are compared in this
// form. The lambda takes unsigned char because std::tolower is undefined for negative values,
// which a plain char above 127 can have.
std::string lower(std::string s) {
    std::transform(s.begin(), s.end(), s.begin(), [](unsigned char c) { return std::tolower(c); });
    return s;
}

// One column to add: decl is everything that follows the name in the ALTER TABLE statement, type
// and constraints together.
struct Column {
    const char* name;
    const char* decl;
};

// Column additions of one step to one table, in order.
void addColumns(InitializeManager& m, const char* table, std::initializer_list<Column> cols) {
    // addColumn() drops the entries that already exist, so a list may be applied to a table that
    // has some of its columns.
    for (const auto& c : cols) m.addColumn(table, c.name, c.decl);
}

}  // namespace

// The checks stand before the first assignment, so a rejected argument leaves the configuration
// and the disk as they were. Of the versions only 0 is refused; a negative one passes.
InitializeManager::InitializeManager(const std::string& _DB_KEY, const std::string& _DATA_FOLDER,
                                     const std::string& _DB_NAME, int _DB_VERSION, const std::string& _APP_ID,
                                     const std::string& _APP_SECRET, const std::string& _BASE_URL_API,
                                     bool _ENABLE_LESSON_LIST, const std::string& _COURSE_FOLDER_NAME,
                                     const std::string& _CONTENT_FOLDER_NAME, const std::string& _TEST_FOLDER_NAME,
                                     const std::string& _LESSON_FOLDER_NAME) {
    if (_DB_KEY.empty()) throw IvraError("error", "The database key is empty.");
    if (_DATA_FOLDER.empty()) throw IvraError("error", "The data folder name is empty.");
    if (_DB_NAME.empty()) throw IvraError("error", "The database name is empty.");
    if (_APP_ID.empty()) throw IvraError("error", "The application id is empty.");
    if (_APP_SECRET.empty()) throw IvraError("error", "The application secret is empty.");
    if (_BASE_URL_API.empty()) throw IvraError("error", "The base address of the web API is empty.");
    if (_DB_VERSION == 0) throw IvraError("error", "The database version is 0.");

    // The methods below fetch these values again at each call and keep no copy in the object, so
    // constructing a second manager also redirects the first.
    auto& c = IvraCoreConfig::instance();
    c.DB_KEY = _DB_KEY;
    c.DB_VERSION = _DB_VERSION;
    c.DB_NAME = _DB_NAME;
    c.DATA_FOLDER_NAME = _DATA_FOLDER;
    c.APP_ID = _APP_ID;
    c.APP_SECRET = _APP_SECRET;
    c.BASE_URL_API = _BASE_URL_API;
    c.ENABLE_LESSON_LIST = _ENABLE_LESSON_LIST;

    // Every path below is built on this one, so it is set first. The folder names must be
    // relative: joining an absolute path with the / operator would discard DATA_DIR.
    c.DATA_DIR = fs::documentsDirectory() / _DATA_FOLDER;
    c.SPLASH_DIR = c.DATA_DIR / "splashscreen";
    c.COURSE_DIR = c.DATA_DIR / _COURSE_FOLDER_NAME;
    c.CONTENT_DIR = c.DATA_DIR / _CONTENT_FOLDER_NAME;
    c.TEST_DIR = c.DATA_DIR / _TEST_FOLDER_NAME;
    c.LESSON_DIR = c.DATA_DIR / _LESSON_FOLDER_NAME;
    c.TEST_CHOICE_PICTURE_DIR = c.TEST_DIR / "choice_attachment";
    c.TEST_CHOICE_SPEECH_DIR = c.TEST_DIR / "choice_speech";
    c.TEST_QUESTION_PICTURE_DIR = c.TEST_DIR / "question_attachment";
    c.TEST_QUESTION_SPEECH_DIR = c.TEST_DIR / "question_speech";
    // For the name "main" the file is main.db, directly in the data folder.
    c.APP_DB = c.DATA_DIR / (_DB_NAME + ".db");

    // Owner-only: an older data folder open to others is narrowed.
    fs::ensurePrivateFolder(c.DATA_DIR);
    // Only the data and splash folders are made here; for the other folders the constructor sets
    // nothing but the path.
    fs::ensurePrivateFolder(c.SPLASH_DIR);
    if (fs::exists(c.APP_DB)) {
        // An existing database is never replaced by the template, whatever its version; it is
        // brought up to date by dbVersionCheck().
        fs::ensurePrivateFile(c.APP_DB);
    } else {
        // Written under a temporary name, flushed and moved into place, so
        // that neither a failed write nor a power cut leaves a partial
        // database behind.
        auto partial = c.APP_DB;
        // Appends to the file name without a separator: main.db becomes main.db.partial in the
        // same folder, so the move stays within one directory. The test above looks only for the
        // final name, so a leftover partial file is not taken for a database.
        partial += ".partial";
        // The length is passed explicitly because the image may contain zero bytes, at which a
        // view made from a plain pointer would end.
        fs::writeFile(partial, std::string_view(reinterpret_cast<const char*>(templateDatabase()), templateDatabaseSize()));
        fs::moveReplace(partial, c.APP_DB);
    }
}

// Runs one statement on the connection and statement objects shared by the whole class. Failure
// can show in two ways, as a result that is not ok() or as an exception, and both callers handle
// both.
common::QueryResult InitializeManager::query(const std::string& sql, const common::QueryParams& parameters) {
    const auto& c = IvraCoreConfig::instance();
    return common::openAndQuery(sqlc_, sqls_, c.APP_DB.string(), c.DB_KEY, sql, parameters);
}

// Gives nullopt when the query fails, when there is no row with dv_id 1, and when the value is
// neither integer nor real, such as NULL or text. A double is returned so that a fraction or a
// value outside the range of int reaches the caller unchanged.
std::optional<double> InitializeManager::readStoredVersion() {
    try {
        common::QueryResult r = query("SELECT dv_version FROM db_version WHERE dv_id = 1");
        if (!r.ok() || !r.hasRows()) return std::nullopt;
        const platform::Value& v = (*r.data)[0]["dv_version"];
        if (v.isInteger()) return static_cast<double>(v.integer());
        if (v.isReal()) return v.real();
        return std::nullopt;
    } catch (const std::exception&) {
        // Drops the connection after a failure, so that the next use has to open it afresh.
        sqlc_.close();
        return std::nullopt;
    }
}

// The stored version as an int, with -1 when it cannot be read. A stored -1 looks the same here;
// dbVersionCheck() works on the optional, which keeps the two apart.
int InitializeManager::checkDBVersion() {
    std::optional<double> v = readStoredVersion();
    if (!v) return -1;
    // Cuts toward zero, 3.9 to 3 and -3.9 to -3. The clamp comes before the cast because
    // converting a double outside the range of int is undefined.
    return static_cast<int>(std::clamp(std::trunc(*v), double(INT_MIN), double(INT_MAX)));
}

// Queues one ALTER TABLE, and nothing is executed yet. Depends on tables_ being filled, by
// dbVersionCheck() from the live schema and by queueTable() for new tables.
void InitializeManager::addColumn(const std::string& table_name, const std::string& column_name,
                                  const std::string& data_type) {
    auto it = tables_.find(lower(table_name));
    // A table that neither exists nor is queued is skipped silently; an ALTER on it would fail and
    // take the whole upgrade down.
    if (it == tables_.end()) return;
    // The insert both tests and records: it fails for a column already present, and otherwise a
    // later request for the same column queues nothing.
    if (!it->second.insert(lower(column_name)).second) return;
    // SQLite accepts a NOT NULL column here only with a default that is not NULL, so such a column
    // needs both parts in data_type.
    queue_.push_back("ALTER TABLE " + table_name + " ADD " + column_name + " " + data_type);
}

// Queues the creation of a table and enters its column names in tables_, so that later steps can
// extend it before it really exists. The names are cut out of the SQL text by a small scan that
// does not know quotes: a default text with a comma or parenthesis in it would be split wrongly.
// None of the lists below has one.
void InitializeManager::queueTable(const std::string& table, const std::string& columns) {
    queue_.push_back("CREATE TABLE IF NOT EXISTS " + table + " (" + columns + ")");
    auto& cols = tables_[lower(table)];
    // The names of the new table count as present for the later steps.
    size_t pos = 0;
    // Only commas outside parentheses separate columns. In "tsc_created_by INTEGER, PRIMARY KEY
    // (tq_id, tqc_id, tsc_key)" the first comma splits, and the two at depth 1 stay inside the
    // key.
    int depth = 0;
    std::string part;
    // Takes the first word of the gathered part as the column name, "tst_code" from " tst_code
    // VARCHAR(255)", and empties the part for the next one.
    auto flush = [&] {
        size_t b = part.find_first_not_of(" \n\t");
        if (b != std::string::npos) {
            // When nothing follows the name, find_first_of gives npos; the count is then larger
            // than the rest, and substr stops at the end of the text.
            std::string name = part.substr(b, part.find_first_of(" \n\t(", b) - b);
            // A part that starts with PRIMARY is a table constraint and not a column. It is the
            // only constraint word recognised, so a list with a UNIQUE, CHECK or FOREIGN KEY
            // clause of its own would need that word excluded too.
            if (lower(name) != "primary") cols.insert(lower(name));
        }
        part.clear();
    };
    for (; pos < columns.size(); ++pos) {
        char ch = columns[pos];
        if (ch == '(') ++depth;
        if (ch == ')') --depth;
        if (ch == ',' && depth == 0) {
            flush();
            continue;
        }
        part += ch;
    }
    // No comma follows the last column, so it is still waiting here.
    flush();
}

// Step v holds the changes a database of version v still lacks, so the upgrade starts at the
// stored version itself: from 13, steps 13, 14 and 15 are queued. The order matters, because later
// steps alter tables that earlier ones create. The run goes on to 15 whatever DB_VERSION is.
void InitializeManager::queueSteps(int from) {
    // A further step has to raise this bound, the loop's and the one in dbVersionCheck() together.
    if (from < 1 || from > 15) return;
    for (int v = from; v <= 15; ++v) {
        switch (v) {
            // Rows that already exist read the default, here 0, without being rewritten.
            case 1: addColumns(*this, kDetails, {{"mrd_record_count", "INTEGER DEFAULT 0 NOT NULL"}}); break;
            case 2: addColumns(*this, kContents, {{"mc_language", "INTEGER DEFAULT 1 NOT NULL"}}); break;
            case 3: addColumns(*this, kHeaders, {{"mrh_synced", "BOOLEAN DEFAULT 0 NOT NULL"}}); break;
            case 4:
                // These have no default, so existing rows hold NULL in them and readers must
                // expect that.
                addColumns(*this, kContents,
                           {{"mc_subtitle_lesson_filename", "VARCHAR(255)"},
                            {"mc_subtitle_listen_filename", "VARCHAR(255)"},
                            {"mc_subtitle_semantics_filename", "VARCHAR(255)"},
                            {"mc_subtitle_pronunciation_filename", "VARCHAR(255)"}});
                break;
            case 5:
                addColumns(*this, kContents,
                           {{"mc_subtitle_simulation_filename", "VARCHAR(255)"},
                            {"mc_subtitle_audition_filename", "VARCHAR(255)"},
                            {"mc_show_external_link", "BOOLEAN DEFAULT 0 NOT NULL"},
                            {"mc_external_link", "VARCHAR(255)"}});
                break;
            case 6:
                // In existing rows mc_reading_show and mc_test_show become 0 and the other six
                // _show flags 1. The column names are part of databases already upgraded:
                // respelling mc_enable_leeson_video here would not rename it there.
                addColumns(*this, kContents,
                           {{"mc_lesson_sorting", "VARCHAR(1)"},
                            {"mc_listen_sorting", "VARCHAR(1)"},
                            {"mc_semantics_sorting", "VARCHAR(1)"},
                            {"mc_pronunciation_sorting", "VARCHAR(1)"},
                            {"mc_reading_sorting", "VARCHAR(1)"},
                            {"mc_simulation_sorting", "VARCHAR(1)"},
                            {"mc_audition_sorting", "VARCHAR(1)"},
                            {"mc_test_sorting", "VARCHAR(1)"},
                            {"mc_lesson_show", "BOOLEAN DEFAULT 1 NOT NULL"},
                            {"mc_listen_show", "BOOLEAN DEFAULT 1 NOT NULL"},
                            {"mc_semantics_show", "BOOLEAN DEFAULT 1 NOT NULL"},
                            {"mc_pronunciation_show", "BOOLEAN DEFAULT 1 NOT NULL"},
                            {"mc_reading_show", "BOOLEAN DEFAULT 0 NOT NULL"},
                            {"mc_simulation_show", "BOOLEAN DEFAULT 1 NOT NULL"},
                            {"mc_audition_show", "BOOLEAN DEFAULT 1 NOT NULL"},
                            {"mc_test_show", "BOOLEAN DEFAULT 0 NOT NULL"},
                            {"mc_enable_leeson_video", "BOOLEAN DEFAULT 0 NOT NULL"},
                            {"mc_lesson_video_filename", "VARCHAR(255)"},
                            {"mc_subtitle_reading_filename", "VARCHAR(255)"}});
                queueTable("sr_quiz_choices",
                           "qc_id INTEGER PRIMARY KEY AUTOINCREMENT NOT NULL, quiz_id INTEGER, qc_choice TEXT, "
                           "qc_is_answer BOOLEAN");
                queueTable("sr_quizs",
                           "id INTEGER PRIMARY KEY AUTOINCREMENT NOT NULL, quiz_id INTEGER, mc_id INTEGER, "
                           "mcqm_ordering INTEGER, quiz_question TEXT, qt_id INTEGER");
                addColumns(*this, kHeaders, {{"mrh_mode", "INTEGER DEFAULT 0 NOT NULL"}});
                addColumns(*this, kDetails, {{"mrd_user_input", "TEXT"}});
                break;
            case 7: {
                // Each of the ten names in this list has its counterpart in the _redownload list
                // below; a file added to one belongs in the other as well.
                for (const char* n : {"mc_thumbnail_modified", "mc_video_modified", "mc_lesson_video_modified",
                                      "mc_subtitle_lesson_modified", "mc_subtitle_listen_modified",
                                      "mc_subtitle_semantics_modified", "mc_subtitle_pronunciation_modified",
                                      "mc_subtitle_simulation_modified", "mc_subtitle_reading_modified",
                                      "mc_subtitle_audition_modified"})
                    addColumn(kContents, n, "INTEGER DEFAULT 0 NOT NULL");
                for (const char* n : {"mc_thumbnail_redownload", "mc_video_redownload", "mc_lesson_video_redownload",
                                      "mc_subtitle_lesson_redownload", "mc_subtitle_listen_redownload",
                                      "mc_subtitle_semantics_redownload", "mc_subtitle_pronunciation_redownload",
                                      "mc_subtitle_simulation_redownload", "mc_subtitle_reading_redownload",
                                      "mc_subtitle_audition_redownload"})
                    addColumn(kContents, n, "BOOLEAN DEFAULT 0 NOT NULL");
                // The ivra and experiment subtitles arrive with their own _modified and
                // _redownload columns, which is why the two lists above do not name them.
                addColumns(*this, kContents,
                           {{"mc_youtube_video_link", "VARCHAR(255)"},
                            {"mc_youtube_video_show", "BOOLEAN DEFAULT 0 NOT NULL"},
                            {"mc_youtube_video_sorting", "VARCHAR(1)"},
                            {"mc_subtitle_ivra_filename", "VARCHAR(255)"},
                            {"mc_subtitle_ivra_modified", "INTEGER DEFAULT 0 NOT NULL"},
                            {"mc_subtitle_ivra_redownload", "BOOLEAN DEFAULT 0 NOT NULL"},
                            {"mc_ivra_show", "BOOLEAN DEFAULT 0 NOT NULL"},
                            {"mc_ivra_sorting", "VARCHAR(1)"},
                            {"mc_subtitle_experiment_filename", "VARCHAR(255)"},
                            {"mc_subtitle_experiment_modified", "INTEGER DEFAULT 0 NOT NULL"},
                            {"mc_subtitle_experiment_redownload", "BOOLEAN DEFAULT 0 NOT NULL"},
                            {"mc_experiment_show", "BOOLEAN DEFAULT 0 NOT NULL"},
                            {"mc_experiment_sorting", "VARCHAR(1)"},
                            {"mc_external_link_title", "VARCHAR(255) DEFAULT NULL"},
                            {"mc_external_link_open_behaviour", "INTEGER DEFAULT 1 NOT NULL"}});
                break;
            }
            case 8:
                // SQLite does not enforce a declared length, so VARCHAR(2) here and VARCHAR(1) for
                // the other sorting columns store text alike.
                addColumns(*this, kContents,
                           {{"mc_external_link_sorting", "VARCHAR(2)"},
                            {"mc_file_size", "INTEGER DEFAULT 0 NOT NULL"},
                            {"mc_expiry_date", "INTEGER DEFAULT 0 NOT NULL"}});
                break;
            case 9:
                addColumns(*this, kCourses, {{"crs_ordering_number", "INTEGER"}});
                // None of the four tables made in this step has a key, so the database accepts
                // repeated ids and repeated pairs; whoever writes the rows has to avoid them.
                queueTable("sr_tags", "tag_id INTEGER, tag_title VARCHAR(255)");
                queueTable("sr_course_tag_map", "crs_id INTEGER, tag_id INTEGER");
                queueTable("sr_course_categories",
                           "crs_cat_id INTEGER, crs_cat_title VARCHAR(255), crs_cat_code VARCHAR(255), "
                           "crs_cat_ordering_number INTEGER");
                queueTable("sr_course_categories_map", "crs_id INTEGER, crs_cat_id INTEGER");
                break;
            case 10:
                addColumns(*this, kCourses,
                           {{"crs_description", "TEXT"},
                            {"sbj_id", "INTEGER DEFAULT 0 NOT NULL"},
                            {"sbj_title", "TEXT"},
                            {"sbj_description", "TEXT"}});
                // Entering the table in tables_ here is what lets steps 12 and 15 add
                // lss_thumbnail and lss_modified in the same run. lss_id is an ordinary column,
                // neither unique nor indexed by itself; its index comes from ensureIndexes().
                queueTable(kLessons,
                           "lss_id INTEGER, crs_id INTEGER, lss_title TEXT, lss_description TEXT, lss_ordering INTEGER");
                queueTable("sr_lesson_content_map",
                           "lss_id INTEGER, lcm_mastery_active BOOLEAN DEFAULT 0 NOT NULL, lcm_ordering INTEGER, "
                           "ctype_id INTEGER, cnt_mod_pk INTEGER");
                // An INTEGER PRIMARY KEY is SQLite's row id under another name, so tst_id is
                // unique and needs no index of its own.
                queueTable(kTests,
                           "tst_id INTEGER PRIMARY KEY, tst_code VARCHAR(255), tst_title TEXT, tst_description TEXT, "
                           "tst_start_message TEXT, tst_end_message TEXT, tst_remark TEXT, "
                           "tst_start_datetime INTEGER DEFAULT 0 NOT NULL, tst_end_datetime INTEGER DEFAULT 0 NOT NULL, "
                           "tst_question_random BOOLEAN DEFAULT 0 NOT NULL, tst_time_limit INTEGER DEFAULT 0 NOT NULL, "
                           "tst_allow_reanswer BOOLEAN DEFAULT 0 NOT NULL, tst_allow_skip BOOLEAN DEFAULT 0 NOT NULL, "
                           "tst_is_final BOOLEAN DEFAULT 0 NOT NULL, tst_is_midterm BOOLEAN DEFAULT 0 NOT NULL, "
                           "tst_show_answer BOOLEAN DEFAULT 0 NOT NULL, tst_show_grade BOOLEAN DEFAULT 0 NOT NULL, "
                           "tst_show_ans_pass BOOLEAN DEFAULT 0 NOT NULL, tst_full_mark REAL DEFAULT 0.00 NOT NULL, "
                           "tst_pass_mark REAL DEFAULT 0.00 NOT NULL, tst_positive_mark BOOLEAN DEFAULT 0 NOT NULL, "
                           "tst_negative_mark BOOLEAN DEFAULT 0 NOT NULL, tst_is_negative BOOLEAN DEFAULT 0 NOT NULL, "
                           "tst_modified INTEGER DEFAULT 0 NOT NULL, tst_status INTEGER DEFAULT 0 NOT NULL");
                queueTable("sr_test_questions",
                           "tq_id INTEGER PRIMARY KEY, tst_id INTEGER, tq_question TEXT, tq_mark REAL, tq_type INTEGER, "
                           "tq_choice_random BOOLEAN DEFAULT 0 NOT NULL, tq_attachment_url TEXT, "
                           "tq_attachment_file_type TEXT, tq_speech_url TEXT, tq_sorting INTEGER DEFAULT 0 NOT NULL, "
                           "tq_modified INTEGER DEFAULT 0 NOT NULL");
                queueTable("sr_test_question_choices",
                           "tqc_id INTEGER PRIMARY KEY, tq_id INTEGER, tqc_choice TEXT, tqc_answer_set VARCHAR(10), "
                           "tqc_is_answer BOOLEAN DEFAULT 0 NOT NULL, tqc_speech_url TEXT, tqc_sorting VARCHAR(5), "
                           "tqc_modified INTEGER");
                queueTable("sr_test_question_choice_attachments",
                           "tqca_id INTEGER PRIMARY KEY, tqc_id INTEGER, tqca_url TEXT, tqca_width VARCHAR(20), "
                           "tqca_height VARCHAR(20), tqca_modified INTEGER");
                // The key spans three columns, so one tsh_key may recur for another test or
                // student. SQLite allows NULL in tst_id and tsh_student_id and treats NULLs as
                // distinct, so rows lacking either are not held unique.
                queueTable("sr_test_student_history",
                           "tsh_key VARCHAR(50) NOT NULL, tst_id INTEGER, tsh_student_id INTEGER, tsh_time_used INTEGER, "
                           "tsh_submitted VARCHAR(2), tsh_created INTEGER, tsh_created_by INTEGER, "
                           "tsh_synced BOOLEAN DEFAULT 0 NOT NULL, crs_id INTEGER, lss_id INTEGER, "
                           "tsh_is_passed BOOLEAN NOT NULL DEFAULT 0, tr_student_mark DOUBLE NOT NULL DEFAULT 0, "
                           "tsh_student_mark FLOAT, tsh_total_mark FLOAT, PRIMARY KEY (tsh_key, tst_id, tsh_student_id)");
                queueTable("sr_test_student_questions",
                           "tsq_key VARCHAR(50) NOT NULL, tq_id INTEGER, tsq_student_id INTEGER, tsq_time_used INTEGER, "
                           "tsq_answered BOOLEAN DEFAULT 0 NOT NULL, tsq_is_correct BOOLEAN DEFAULT 0 NOT NULL, "
                           "tsq_lock_question BOOLEAN DEFAULT 0 NOT NULL, tsq_created INTEGER, tsq_created_by INTEGER, "
                           "PRIMARY KEY (tq_id, tsq_student_id, tsq_key)");
                // The student is not part of this key, unlike in sr_test_student_questions: two
                // rows with the same question, choice and tsc_key collide even when their students
                // differ.
                queueTable("sr_test_student_choices",
                           "tsc_key VARCHAR(50) NOT NULL, tq_id INTEGER, tqc_id INTEGER, tqsq_id INTEGER, "
                           "tsc_student_id INTEGER, tsc_created INTEGER, tsc_created_by INTEGER, "
                           "PRIMARY KEY (tq_id, tqc_id, tsc_key)");
                break;
            case 11: addColumns(*this, kCourses, {{"crs_recognition_activation", "INTEGER DEFAULT 1 NOT NULL"}}); break;
            case 12:
                // On a database older than version 11 both tables exist only as queued statements
                // at this point; without the entries made by queueTable() these columns would be
                // skipped.
                addColumns(*this, kLessons, {{"lss_thumbnail", "VARCHAR(255)"}});
                addColumns(*this, kTests, {{"tst_thumbnail", "VARCHAR(255)"}});
                break;
            case 13: addColumns(*this, kCourses, {{"crs_favorite", "INTEGER DEFAULT 0 NOT NULL"}}); break;
            case 14:
                // PRIMARY stands inside the column's definition here and not at its start, so
                // ap_splash_screen is still recorded as a column.
                queueTable("sr_applications",
                           "ap_splash_screen TEXT PRIMARY KEY, ap_logo_splash_screen TEXT, "
                           "ap_splash_screen_modified TEXT, ap_logo_splash_screen_modified TEXT");
                break;
            case 15: addColumns(*this, kLessons, {{"lss_modified", "INTEGER DEFAULT 0 NOT NULL"}}); break;
            default: break;
        }
    }
}

namespace {

// Name and definition of each index of our own. Each lookup it serves runs
// once per row of another list (a lesson's items, a course's items, an
// item's latest run or best scores, a lesson looked up while it is saved).
const std::vector<std::pair<const char*, const char*>> kIndexes = {
    {"ivra_lessons_lss_id", "sr_lessons (lss_id)"},
    {"ivra_lessons_crs_id", "sr_lessons (crs_id, lss_ordering)"},
    {"ivra_lesson_content_map_lss_id", "sr_lesson_content_map (lss_id, lcm_ordering)"},
    {"ivra_course_content_map_crs_id", "sr_course_zindra_content_map (crs_id, cncm_ordering)"},
    {"ivra_course_content_map_mc_id", "sr_course_zindra_content_map (mc_id)"},
    {"ivra_record_headers_item", "sr_zindra_record_headers (crs_id, mc_id, mrh_created)"},
    {"ivra_record_headers_created", "sr_zindra_record_headers (mrh_created)"},
    {"ivra_record_headers_synced", "sr_zindra_record_headers (mrh_synced, mrh_id)"},
    {"ivra_record_headers_mc_id", "sr_zindra_record_headers (mc_id, mrh_created)"},
    {"ivra_record_details_mrh_id", "sr_zindra_record_details (mrh_id)"},
    {"ivra_record_max_score_item", "sr_zindra_record_max_score (crs_id, mc_id, mrms_index)"},
    {"ivra_quizs_mc_id", "sr_quizs (mc_id, mcqm_ordering)"},
    {"ivra_quiz_choices_quiz_id", "sr_quiz_choices (quiz_id)"},
};

}  // namespace

// Makes the indexes of kIndexes that are missing. It has to follow the upgrade, since some of them
// cover tables that only the steps create. Others, such as sr_course_zindra_content_map, are made
// by no step and must already be in the database.
void InitializeManager::ensureIndexes() {
    const auto& c = IvraCoreConfig::instance();
    try {
        // Looking first means that a start with all indexes present writes nothing.
        common::QueryResult present = query("SELECT name FROM sqlite_master WHERE type = 'index'");
        if (!present.ok()) return;
        std::set<std::string> names;
        if (present.data)
            for (const auto& row : *present.data) names.insert(common::convert::toText(row["name"]));
        // Only names are compared. A changed definition under an old name would never reach a
        // database that already has that index, so it needs a new name.
        if (std::all_of(kIndexes.begin(), kIndexes.end(), [&](const auto& i) { return names.count(i.first) > 0; }))
            return;
        sqlc_.open(c.APP_DB.string(), platform::Database::Mode::Update, c.DB_KEY);
        platform::Transaction t(sqlc_);
        // If one table is missing, its statement throws and the commit below is not reached for
        // any of the indexes.
        for (const auto& [name, on] : kIndexes) sqlc_.exec(std::string("CREATE INDEX IF NOT EXISTS ") + name + " ON " + on);
        t.commit();
    } catch (const std::exception& e) {
        // Not passed on: queries give the same results without the indexes, only more slowly, so
        // dbVersionCheck() still reports success.
        platform::log(std::string("InitializeManager: indexes not made (") + e.what() + ")");
    }
    sqlc_.close();
}

// Reports through callBack, before returning: 1 when the database has the configured version,
// whether it had it already or was just upgraded, and 0 when the version cannot be read or the
// upgrade failed.
void InitializeManager::dbVersionCheck(const std::function<void(int)>& callBack) {
    const auto& c = IvraCoreConfig::instance();
    // Compared as numbers: any stored value, also a negative one or one beyond
    // the range of DB_VERSION, is readable; only a missing one is not.
    std::optional<double> stored = readStoredVersion();
    if (!stored) {
        // The version cannot be read at all (wrong key, no version row): the
        // database is not usable and nothing is changed.
        callBack(0);
        return;
    }
    // The int is widened to double, which is exact, so a stored 12.5 equals no DB_VERSION and goes
    // on to the update below.
    if (*stored == c.DB_VERSION) {
        ensureIndexes();
        callBack(1);
        return;
    }
    platform::log("app db version different with live db version");
    int result = 0;
    try {
        sqlc_.open(c.APP_DB.string(), platform::Database::Mode::Update, c.DB_KEY);
        // Leftovers of an earlier call would hide columns that are really missing, or run old
        // statements again.
        tables_.clear();
        queue_.clear();
        // Lower-cased like the lookups in addColumn(); a name kept in its own case would not be
        // found, and its column would be added a second time.
        for (const auto& [table, columns] : sqlc_.schema()) {
            auto& set = tables_[lower(table)];
            for (const auto& col : columns) set.insert(lower(col.name));
        }
        // SQLite's ALTER and CREATE TABLE take part in transactions, so the schema and the version
        // number change together or not at all.
        sqlc_.begin();
        // The range is tested before the cast. A stored 7 queues steps 7 to 15; a stored 0, 16 or
        // 2.5 queues none, and only the version row is written.
        if (*stored >= 1 && *stored <= 15 && *stored == std::trunc(*stored)) queueSteps(static_cast<int>(*stored));
        // Queued last, after the steps it vouches for, and the only statement with a parameter.
        queue_.push_back("UPDATE db_version SET dv_version = @version WHERE dv_id = 1");
        for (const auto& sql : queue_) {
            // One statement object serves the whole queue, so values bound for the previous text
            // are removed before the next is set.
            sqls_.clearParameters();
            sqls_.setText(sql);
            if (sqls_.hasParameter("@version")) sqls_.bind("@version", c.DB_VERSION);
            sqls_.execute();
        }
        sqlc_.commit();
        // Reached only after the commit has succeeded; an exception at any earlier point leaves
        // the result at 0.
        result = 1;
    } catch (const std::exception&) {
        // The old version number stays with the old schema, so the next check starts again from
        // the same step.
        sqlc_.rollback();
        result = 0;
    }
    sqlc_.close();
    queue_.clear();
    // Runs after the close because ensureIndexes() opens the database for itself, and only when
    // the tables of the steps are committed.
    if (result == 1) ensureIndexes();
    callBack(result);
}

}  // namespace ivracore
