/*
 * Checks the engine against a plain model by running seeded command sequences through both.
 * SessionFiles puts the CSV inputs in a private folder, and reset() puts it back as it was before
 * each session. run_session opens one input and then has Session::step decode each 8-byte group
 * into a command and its arguments. Session::run sends that command to the engine through
 * commands::dispatch_command and to model_, queues the same dialog answers for both, and compares
 * the replies and any written file bytes. At set intervals and at the end, compare_whole checks
 * the whole view and a saved copy of the table, and the first difference is returned with the
 * command log.
 */
#include "model_sessions/session.h"

#include <unistd.h>

#include <algorithm>
#include <cmath>
#include <filesystem>
#include <fstream>
#include <set>
#include <sstream>

namespace rowlark::model_sessions {
namespace {

// Interesting texts: empty and long ones, letters in both cases, numbers in the forms the
// sort and the statistics read differently, blanks, the characters that need quoting,
// and Unicode whose lower case differs from ASCII folding.
const std::vector<std::string>& texts() {
  // text_of picks from this list by b % size, so with 40 entries, indices 0 to 15 are reached by
  // seven byte values and the rest by six; adding or removing an entry changes what every seeded
  // session types.
  static const std::vector<std::string> kTexts = {
      "",
      "a",
      "A",
      "x",
      "q",
      "5",
      "10",
      "9",
      "-5",
      " 5 ",
      "1,234.5",
      "007",
      "1e3",
      "nan",
      "inf",
      "\xC3\xA9",                  // e with acute
      "\xC3\x89",                  // E with acute
      "\xCE\xA3\xCE\x91\xCE\xA3",  // capital sigma, alpha, sigma
      "\xC4\xB0",                  // capital I with dot
      " ",
      "\t",
      "\"",
      "a,b",
      "ab",
      "AB",
      "aa",
      "x\ty\nz\tw",
      "\"\"",
      "a\r\nb",
      "\xC2\xA0x\xE3\x80\x80",  // no-break space, x, ideographic space
      std::string(300, 'b') + "\xC3\xA9" + std::string(300, 'B'),
      "\xC3\xA9\t\xC3\x89\nx",
      "12,345,678",
      "-0",
      "0.5",
      "1e999",
      "stra\xC3\x9F"
      "e",  // sharp s
      "x\n",
      "\n\n",
      "1\t2\t3\t4\t5",
  };
  return kTexts;
}

// The last two entries are not among the lower-case op names, so the replies to a wrongly cased or
// empty op are compared as well.
const std::vector<std::string> kOps = {"contains", "equals",    "starts_with", "ends_with",
                                       "empty",    "not_empty", "Contains",    ""};

// Both values lie past any table size, so offsets and counts built from them test how the engine
// handles bounds that overflow; kHuge is also beyond the signed 64-bit range.
constexpr uint64_t kHuge = uint64_t{1} << 63;
constexpr uint64_t kMax = UINT64_MAX;
constexpr size_t kStepBytes = 8;  // every command takes one op byte and seven argument bytes

// An index near the interesting places of a range of `n`.
uint64_t index_of(uint8_t b, uint64_t n) {
  // The low nibble picks the case and the high nibble feeds cases 12 to 15. For example, b = 0x5C
  // gives 5, and b = 0x3E with n = 100 gives 100 * 3 / 16 = 18. Cases 5 and 6 give one and two
  // past the last index.
  switch (b % 16) {
    case 0:
      return 0;
    case 1:
      return 1;
    case 2:
      return 2;
    case 3:
      return 3;
    case 4:
      // The last valid index, or 0 for an empty range, where no index is valid.
      return n > 0 ? n - 1 : 0;
    case 5:
      return n;
    case 6:
      return n + 1;
    case 7:
      return kHuge;
    case 8:
      return kMax;
    case 9:
      return n / 2;
    case 10:
      return 50;
    case 11:
      return 99;
    case 12:
    case 13:
      return b >> 4;
    default:
      return n * (b >> 4) / 16;
  }
}

const std::string& text_of(uint8_t b) { return texts()[b % texts().size()]; }

// The optional keys that bound the rows of a reply, or none of them.
void add_bounds(Json& args, uint8_t b) {
  // Bits 0-1 decide whether any bounds are added (0 means none). Bits 2-3, 4-5 and 6-7 index the
  // three tables, and a null entry leaves that key out. For example, b = 0x27 gives cellLimit 0
  // and colStart 1, and no colCount.
  if (b % 4 == 0) return;
  const Json limits[] = {nullptr, 0, 1, 3};
  const Json starts[] = {nullptr, 0, 1, kHuge};
  const Json counts[] = {nullptr, 0, 1, 2};
  if (!limits[(b >> 2) & 3].is_null()) args["cellLimit"] = limits[(b >> 2) & 3];
  if (!starts[(b >> 4) & 3].is_null()) args["colStart"] = starts[(b >> 4) & 3];
  if (!counts[(b >> 6) & 3].is_null()) args["colCount"] = counts[(b >> 6) & 3];
  // When bits 0-1 are 3 and no cellLimit was chosen, colStart is overwritten with an explicit
  // null, which replaces any value picked above.
  if (b % 4 == 3 && !args.contains("cellLimit")) args["colStart"] = nullptr;  // null is none
}

// The file is read in binary mode, so the bytes compared with the model's come back with line
// endings unchanged.
std::string read_bytes(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream content;
  content << in.rdbuf();
  return content.str();
}

std::string shortened(const std::string& text) {
  return text.size() <= 3000 ? text : text.substr(0, 3000) + "...";
}

// The statistics that the engine may add up in another order than the rows': equal
// within rounding.
bool near(const Json& a, const Json& b) {
  // Values that are not numbers must match exactly. For numbers the tolerance is relative, 1e-9 of
  // the larger magnitude, with a floor of 1.0, so values near zero get an absolute 1e-9. For
  // example, 1e12 and 1e12 + 500 pass, because the bound is 1000.
  if (!a.is_number() || !b.is_number()) return a == b;
  const double x = a.get<double>(), y = b.get<double>();
  return std::fabs(x - y) <= 1e-9 * std::max({1.0, std::fabs(x), std::fabs(y)});
}

// Where two replies first differ, as a JSON pointer with both values there.
std::string first_difference(const Json& a, const Json& b, const std::string& at = "") {
  // In an array, the search descends into the first element that differs. If every shared element
  // is equal, only the lengths are reported.
  if (a.type() == b.type() && a.is_array()) {
    for (size_t i = 0; i < std::min(a.size(), b.size()); ++i) {
      if (a[i] != b[i]) return first_difference(a[i], b[i], at + "/" + std::to_string(i));
    }
    if (a.size() != b.size()) {
      return at + ": " + std::to_string(a.size()) + " against " + std::to_string(b.size()) +
             " entries";
    }
  }
  // Both objects are walked in step, so a member present in only one of them shows up as a key
  // mismatch where the two key lists first part.
  if (a.type() == b.type() && a.is_object()) {
    auto x = a.begin();
    auto y = b.begin();
    for (; x != a.end() && y != b.end(); ++x, ++y) {
      if (x.key() != y.key()) return at + ": member " + x.key() + " against " + y.key();
      if (x.value() != y.value()) return first_difference(x.value(), y.value(), at + "/" + x.key());
    }
    if (x != a.end() || y != b.end()) return at + ": other members";
  }
  // Reached for differing types or scalars, or for containers whose difference was not narrowed
  // down above; both values are dumped, cut to 3000 bytes.
  return at + ": " + shortened(a.dump()) + " against " + shortened(b.dump());
}

}  // namespace

SessionFiles::SessionFiles(const std::vector<std::string>& contents,
                           std::vector<std::shared_ptr<const ModelFile>> known)
    : contents_(contents), known_(std::move(known)) {
  // The process id and this counter give each instance its own folder, so shards and repeated
  // constructions in one process do not share files.
  static int counter = 0;
  // In memory where the system has such a folder: every save ends with a sync to disk.
  std::error_code error;
  const std::filesystem::path memory = "/dev/shm";
  // The error_code overload keeps is_directory from throwing. /dev/shm is used only if it is a
  // directory and writable; otherwise the system temporary folder is used.
  const std::filesystem::path base =
      std::filesystem::is_directory(memory, error) && ::access("/dev/shm", W_OK) == 0
          ? memory
          : std::filesystem::temp_directory_path();
  folder_ =
      (base / ("rowlark-sessions-" + std::to_string(::getpid()) + "-" + std::to_string(counter++)))
          .string();
  // This also creates folder_ itself, which must exist before the inputs are written below.
  std::filesystem::create_directories(folder_ + "/exports");
  for (size_t i = 0; i < contents_.size(); ++i) {
    std::ofstream(input(i), std::ios::binary | std::ios::trunc) << contents_[i];
  }
}

SessionFiles::~SessionFiles() {
  std::error_code ignored;
  // The error_code overload means cleanup never throws from the destructor.
  std::filesystem::remove_all(folder_, ignored);
}

void SessionFiles::reset() const {
  // Only an input a save wrote to is written again: a large one costs its time.
  for (size_t i = 0; i < contents_.size(); ++i) {
    // written_inputs_ holds every path a successful save or export reported in Session::run. Only
    // the inputs among those paths are rewritten here.
    if (!written_inputs_.contains(input(i))) continue;
    std::ofstream(input(i), std::ios::binary | std::ios::trunc) << contents_[i];
  }
  written_inputs_.clear();
  // Each of the four save targets is removed, together with that name with .csv added, so no file
  // written by an earlier session survives under either name.
  for (size_t i = 0; i < 4; ++i) {
    std::error_code ignored;
    std::filesystem::remove(save_target(i), ignored);
    std::filesystem::remove(save_target(i) + ".csv", ignored);
  }
}

std::string SessionFiles::input(size_t i) const {
  return folder_ + "/input." + std::to_string(i) + ".csv";
}

std::string SessionFiles::save_target(size_t i) const {
  // The names differ in extension and in its case, and s3 has no extension at all; i % 4 picks
  // one.
  static const char* const kNames[] = {"s0.csv", "s1.CSV", "s2.txt", "s3"};
  return folder_ + "/" + kNames[i % 4];
}

std::string SessionFiles::export_target(size_t i) const {
  static const char* const kNames[] = {"e0.csv", "e1"};
  return folder_ + "/exports/" + kNames[i % 2];
}

Session::Session(const SessionFiles& files) : files_(files) {
  for (size_t i = 0; i < files.known().size(); ++i) {
    // Input i is registered with the model under its path along with its parsed table; null
    // entries are skipped.
    if (files.known()[i]) model_.know_file(files.input(i), files.known()[i]);
  }
}

// Waits for queued engine tasks before the members they may use are destroyed.
Session::~Session() { tasks_.wait_all(); }

std::string Session::engine_call(const std::string& name, const Json& args) {
  // This stays the reply if the request's callback is never called.
  std::string reply = R"({"error":"no answer"})";
  commands::Request request{name, args, [&](bool ok, std::string json) {
                              reply = (ok ? R"({"ok":)" : R"({"error":)") + json + "}";
                            }};
  if (!commands::dispatch_command(std::move(request), context_)) {
    reply = R"({"error":"unhandled"})";
  }
  // Waiting here lets work the command queued finish, and its callback fill reply, before the
  // reply is returned. Dialogs the engine showed are then taken so they do not carry over to the
  // next command.
  tasks_.wait_all();
  dialogs_.take_shown();
  return reply;
}

std::string Session::run(const std::string& name, const Json& args,
                         const std::vector<std::pair<std::string, Json>>& dialogs) {
  ++commands_;
  log_ += name + " " + args.dump();
  for (const auto& [kind, answer] : dialogs) {
    log_ += " [" + kind + ": " + answer.dump() + "]";
    // The same answers are queued for both sides, so the engine and the model see identical dialog
    // results.
    dialogs_.queue(kind, answer);
    model_.queue_dialog(kind, answer);
  }
  log_ += "\n";
  const std::string engine_text = engine_call(name, args);
  Json model = model_.reply(name, args);
  const bool writes = name == "save_csv" || name == "save_csv_dialog" || name == "export_filtered";
  // Mostly the texts are the same, and a large reply is not parsed.
  if (!writes && engine_text == model.dump()) return "";
  const Json engine = Json::parse(engine_text);
  if (model.contains("ok") && engine.contains("ok")) {
    Json& expected = model["ok"];
    const Json& got = engine["ok"];
    // The engine numbers the match lists it keeps; the model cannot know the number.
    if (name == "search_csv" && expected.is_object() && expected["id"].is_null() &&
        got.is_object() && got.contains("id")) {
      expected["id"] = got["id"];
    }
    if (name == "describe_column" && expected.is_object() && got.is_object()) {
      for (const char* key : {"mean", "std", "sum"}) {
        if (expected.contains(key) && got.contains(key) && near(expected[key], got[key])) {
          // The engine's value is copied into the model's reply only when the two are near, so the
          // exact comparison below passes on rounding alone.
          expected[key] = got[key];
        }
      }
    }
  }
  if (engine != model) {
    return name + " " + shortened(args.dump()) + "\n  first difference (engine, model) at " +
           first_difference(engine, model) + "\n  engine: " + shortened(engine.dump()) +
           "\n  model:  " + shortened(model.dump());
  }
  if (writes && engine.contains("ok")) {
    const std::string path = engine["ok"]["path"];
    // The path is recorded before the bytes are checked, so reset() restores it or deletes it even
    // if this session fails here.
    files_.written_inputs_.insert(path);
    const std::string* expected = model_.written(path);
    const std::string bytes = read_bytes(path);
    // A null expected means the model wrote nothing to that path, which counts as a difference.
    if (!expected || bytes != *expected) {
      return name + " wrote other bytes to " + path +
             "\n  engine: " + shortened(Json(bytes).dump()) +
             "\n  model:  " + shortened(expected ? Json(*expected).dump() : "nothing");
    }
  }
  return "";
}

std::string Session::compare_whole() {
  if (!model_.has_document()) return "";
  // The view's stored rows without their cells (the model's reply written as text: as
  // JSON values a long view costs more than the whole session), then the table as saved.
  ++commands_;
  // A count of kMax with colCount 0 asks for every view row with no cells, so the expected reply
  // can be built as text from model_.view() alone.
  const Json args{{"start", 0}, {"count", kMax}, {"colCount", 0}};
  log_ += "fetch_rows " + args.dump() + "\n";
  const std::vector<size_t> view = model_.view();
  std::string expected = R"({"ok":{"start":0,"rows":[)";
  std::string indices;
  for (size_t i = 0; i < view.size(); ++i) {
    expected += i ? ",[]" : "[]";
    indices += (i ? "," : "") + std::to_string(view[i]);
  }
  expected += R"(],"indices":[)" + indices + R"(],"cut_cells":[]}})";
  if (const std::string got = engine_call("fetch_rows", args); got != expected) {
    return "fetch_rows of the whole view\n  engine: " + shortened(got) +
           "\n  model:  " + shortened(expected);
  }
  // Saving to the first save target compares the whole table through the byte check in run.
  return run("save_csv", Json{{"path", files_.save_target(0)}});
}

std::string Session::step(const uint8_t*& bytes, const uint8_t* end) {
  uint8_t b[kStepBytes] = {};
  // Bytes past the end of the input stay zero, so a short final group still decodes into a
  // command.
  for (size_t i = 0; i < kStepBytes && bytes < end; ++i) b[i] = *bytes++;
  const bool loaded = model_.has_document();
  // Sizes are taken from the model before the command runs, so the indices are relative to the
  // table as it stands.
  const uint64_t rows = loaded ? model_.table().rows.size() : 0;
  const uint64_t width = loaded ? model_.table().headers.size() : 0;
  const uint64_t view_rows = loaded ? model_.view().size() : 0;
  const auto row = [&](uint8_t x) { return index_of(x, rows); };
  const auto view_row = [&](uint8_t x) { return index_of(x, view_rows); };
  const auto col = [&](uint8_t x) { return index_of(x, width); };
  const auto flag = [](uint8_t x) { return (x & 1) != 0; };
  const auto input = [&](uint8_t x) { return files_.input(x % files_.count()); };
  // A file dialog's answer: dismissed, a URL of another host, or a path.
  const auto file_answer = [&](uint8_t x, const std::string& path) -> Json {
    // Of the eight residues, 0 means the dialog was dismissed, 1 answers with a URL for another
    // host, and the other six answer with a path.
    if (x % 8 == 0) return nullptr;
    if (x % 8 == 1) return Json{{"url", "file://elsewhere/x.csv"}};
    return Json{{"path", path}};
  };
  Json args = Json::object();
  // Op bytes above 29 wrap around, and 29 falls to the default, redo.
  switch (b[0] % 30) {
    case 0:
      add_bounds(args, b[2]);
      return run("open_csv_dialog", args, {{"open", file_answer(b[1], input(b[1] >> 3))}});
    case 1:
      add_bounds(args, b[1]);
      return run("new_file", args);
    case 2:
      args = {{"start", view_row(b[1])}, {"count", index_of(b[2], view_rows)}};
      add_bounds(args, b[3]);
      return run("fetch_rows", args);
    case 3:
      return run("update_cell", {{"row", row(b[1])}, {"col", col(b[2])}, {"value", text_of(b[3])}});
    case 4:
      return run("update_header", {{"col", col(b[1])}, {"value", text_of(b[2])}});
    case 5:
      return run("add_row", args);
    case 6:
      return run("delete_row", {{"row", row(b[1])}});
    case 7:
      return run("duplicate_row", {{"row", row(b[1])}});
    case 8:
      return run("add_column", args);
    case 9:
      return run("delete_column", {{"col", col(b[1])}});
    case 10:
      return run("reorder_column", {{"from", col(b[1])}, {"to", col(b[2])}});
    case 11: {
      // A save target, or the document's own file.
      const std::string own = loaded ? model_.path() : "";
      // The document's own path is used only when b[1] % 5 == 4 and the document has a path;
      // otherwise one of the four save targets is used.
      const bool to_own = b[1] % 5 == 4 && !own.empty();
      return run("save_csv", {{"path", to_own ? own : files_.save_target(b[1])}});
    }
    case 12:
      return run("save_csv_dialog", {{"defaultName", text_of(b[1])}},
                 {{"save", file_answer(b[2], files_.save_target(b[2] >> 3))}});
    case 13: {
      args = {{"query", text_of(b[1])}, {"caseSensitive", flag(b[2])}};
      const Json froms[] = {nullptr, 0, 1, 7, kHuge, nullptr, 0, 0};
      const Json counts[] = {nullptr, 0, 1, 100, kMax, 3, nullptr, nullptr};
      // An even b[3] always sends from, explicitly null when the entry is null; an odd one sends
      // it only when the entry is not null. For example, b[3] = 0x00 sends from null, 0x01 omits
      // it, and 0x02 sends 0.
      if (b[3] % 2 == 0 || !froms[(b[3] >> 1) % 8].is_null()) args["from"] = froms[(b[3] >> 1) % 8];
      if (!counts[(b[3] >> 4) % 8].is_null()) args["count"] = counts[(b[3] >> 4) % 8];
      return run("search_csv", args);
    }
    case 14:
      args = {{"find", text_of(b[1])}, {"replace", text_of(b[2])}, {"caseSensitive", flag(b[3])}};
      add_bounds(args, b[4]);
      return run("replace_all", args);
    case 15:
      args = {{"row", row(b[1])},
              {"col", col(b[2])},
              {"find", text_of(b[3])},
              {"replace", text_of(b[4])},
              {"caseSensitive", flag(b[5])}};
      add_bounds(args, b[6]);
      return run("replace_one", args);
    case 16: {
      // Where cells the comparison cannot order go is the engine's choice: such a sort is
      // asked for a column past the table instead.
      const uint64_t column = col(b[1]);
      // A column the model reports as open is replaced by width, one past the last column.
      args = {{"col", model_.sort_is_open(column) ? width : column}, {"ascending", flag(b[2])}};
      add_bounds(args, b[3]);
      return run("sort_column", args);
    }
    case 17:
      args = {{"column", col(b[1])}, {"op", kOps[b[2] % kOps.size()]}, {"value", text_of(b[3])}};
      add_bounds(args, b[4]);
      return run("set_filter", args);
    case 18:
      args = {{"column", col(b[1])}};
      add_bounds(args, b[2]);
      return run("clear_filter", args);
    case 19:
      add_bounds(args, b[1]);
      return run("clear_all_filters", args);
    case 20:
      add_bounds(args, b[1]);
      return run("get_filter_state", args);
    case 21:
      return run("export_filtered", args,
                 {{"save", file_answer(b[1], files_.export_target(b[1] >> 3))}});
    case 22:
      return run("copy_range", {{"startRow", view_row(b[1])},
                                {"endRow", view_row(b[2])},
                                {"startCol", col(b[3])},
                                {"endCol", col(b[4])}});
    case 23:
      args = {{"startRow", view_row(b[1])},
              {"endRow", view_row(b[2])},
              {"startCol", col(b[3])},
              {"endCol", col(b[4])}};
      add_bounds(args, b[5]);
      return run("cut_range", args);
    case 24:
      args = {{"selStartRow", view_row(b[1])},
              {"selEndRow", view_row(b[2])},
              {"selStartCol", col(b[3])},
              {"selEndCol", col(b[4])},
              {"text", text_of(b[5])}};
      add_bounds(args, b[6]);
      return run("paste_range", args);
    case 25: {
      args = {{"col", col(b[1])}};
      const Json flags[] = {nullptr, true, false};
      // For each row bound, 0 leaves the key out, 1 sends null, and 2 or 3 send an index into the
      // view.
      if (b[2] % 4 != 0) args["startRow"] = b[2] % 4 == 1 ? Json(nullptr) : Json(view_row(b[2]));
      if (b[3] % 4 != 0) args["endRow"] = b[3] % 4 == 1 ? Json(nullptr) : Json(view_row(b[3]));
      // The residues 1, 2 and 3 pick null, true and false.
      if (b[4] % 4 != 0) args["forceText"] = flags[b[4] % 4 - 1];
      return run("describe_column", args);
    }
    case 26:
      args = {{"path", input(b[1])}};
      add_bounds(args, b[2]);
      return run("open_file_path", args);
    case 27:
      // A residue of 0 queues no answer; 1 and 2 answer the message dialog with true and false.
      if (b[1] % 3 == 0) return run("confirm_discard", args);
      return run("confirm_discard", args, {{"message", b[1] % 3 == 1}});
    case 28:
      add_bounds(args, b[1]);
      return run("undo", args);
    default:
      add_bounds(args, b[1]);
      return run("redo", args);
  }
}

std::string run_session(const SessionFiles& files, const uint8_t* bytes, size_t size,
                        size_t whole_every, size_t* commands) {
  // Reset comes first, so files saved by the previous session cannot affect this one.
  files.reset();
  const uint8_t* end = bytes + size;
  Session session(files);
  std::string difference = session.run(
      "open_file_path", Json{{"path", files.input((size > 0 ? bytes[0] : 0) % files.count())}});
  // The first byte picks the input to open, and an empty input runs no steps at all.
  const uint8_t* at = size > 0 ? bytes + 1 : end;
  for (size_t done = 0; difference.empty() && at < end; ++done) {
    difference = session.step(at, end);
    // A whole_every of 0 turns off the periodic check, leaving only the final comparison.
    if (difference.empty() && whole_every > 0 && (done + 1) % whole_every == 0) {
      difference = session.compare_whole();
    }
  }
  if (difference.empty()) difference = session.compare_whole();
  // The count is reported even when the session failed, so the caller's total includes partial
  // sessions.
  if (commands) *commands = session.commands();
  if (difference.empty()) return "";
  return difference + "\nafter:\n" + session.log();
}

}  // namespace rowlark::model_sessions
