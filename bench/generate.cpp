// Writes the benchmark's CSV files: the same bytes for the same arguments on every
// machine and every standard library, because the values come from our own PRNG.
//
//   generate --rows N --out FILE          10 columns, about 100 bytes a row
//   generate --wide [--rows N] --out FILE 100 columns (200,000 rows unless --rows)
//   generate --orders --rows N --out FILE 12 columns of an order book, about 127 bytes a row
//
// A header row, LF record ends. The description column carries what makes CSV hard:
// quoted commas, doubled quotes, quoted line breaks and non-ASCII letters. The file is
// written beside FILE and renamed when complete, so an interrupted run leaves no file
// that looks finished.

#include <array>
#include <charconv>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <string_view>
#include <vector>

namespace {

// splitmix64: tiny, fast, and fully specified, unlike the standard distributions.
class Random {
 public:
  // The seed is the whole starting state, so one seed always yields one stream of values.
  explicit Random(uint64_t seed) : state_(seed) {}

  // Each call advances the state by a fixed increment, then mixes that new state through two
  // xor-shift-and-multiply rounds and a final xor-shift; the output depends only on the state.
  uint64_t next() {
    uint64_t z = (state_ += 0x9E3779B97F4A7C15ull);
    z = (z ^ (z >> 30)) * 0xBF58476D1CE4E5B9ull;
    z = (z ^ (z >> 27)) * 0x94D049BB133111EBull;
    return z ^ (z >> 31);
  }

  // Uniform in [0, bound) by multiply-shift; the tiny bias does not matter here.
  uint32_t below(uint32_t bound) {
    // The top 32 bits act as a fraction of 2^32, scaled by bound; the high half of the product is
    // the result, always below bound. For example, top bits 0x80000000 with bound 100 give (2^31 *
    // 100) >> 32 = 50.
    return static_cast<uint32_t>(((next() >> 32) * static_cast<uint64_t>(bound)) >> 32);
  }

  // True with `chance` in 100: percent(2) is true only when below(100) is 0 or 1.
  bool percent(uint32_t chance) { return below(100) < chance; }

  template <size_t N>
  std::string_view pick(const std::array<std::string_view, N>& choices) {
    // One draw per pick, so the number of draws, and with it the rest of the file, depends only on
    // how many picks are made.
    return choices[below(static_cast<uint32_t>(N))];
  }

 private:
  uint64_t state_;
};

// A large buffer that is filled with raw pointer writes and written out in big blocks.
class Output {
 public:
  // Once a row ends at or past 8 MiB, the buffer is written out; rows can run past this mark into
  // the slack, which is why the buffer is larger.
  static constexpr size_t kBlock = size_t{8} << 20;
  // No row writes more than this between two calls of reserve_row().
  static constexpr size_t kRowSlack = size_t{256} << 10;

  // The buffer is allocated once at kBlock + kRowSlack bytes: a row begun just under kBlock still
  // fits, because no put checks bounds or grows the buffer.
  explicit Output(std::FILE* file) : file_(file), buffer_(kBlock + kRowSlack) {}

  void reserve_row() {
    // Must be called before each row; it is the only place that makes room, so every write except
    // the last is at least kBlock bytes.
    if (used_ >= kBlock) flush();
  }

  // Unchecked write; it stays inside the buffer only because of reserve_row() and the row slack.
  void put(char c) { buffer_[used_++] = c; }

  void put(std::string_view text) {
    std::memcpy(buffer_.data() + used_, text.data(), text.size());
    used_ += text.size();
  }

  void put_number(uint64_t value) {
    char* begin = buffer_.data() + used_;
    // Twenty bytes hold any uint64_t in decimal; the new end comes from the pointer to_chars
    // returns, e.g. 1000000 advances used_ by 7.
    used_ = static_cast<size_t>(std::to_chars(begin, begin + 20, value).ptr - buffer_.data());
  }

  // At least `width` digits, padded with zeros on the left.
  void put_padded(uint32_t value, int width) {
    // Fills exactly `width` characters from the right: value 7 with width 2 gives "07", and 2023
    // with width 4 gives "2023".
    for (int i = width - 1; i >= 0; --i) {
      buffer_[used_ + static_cast<size_t>(i)] = static_cast<char>('0' + value % 10);
      value /= 10;
    }
    used_ += static_cast<size_t>(width);
  }

  bool flush() {
    // A short write sets failed_, which stays set for later flushes; the buffered bytes are
    // counted in written_ and dropped either way.
    if (used_ != 0 && std::fwrite(buffer_.data(), 1, used_, file_) != used_) failed_ = true;
    written_ += used_;
    used_ = 0;
    return !failed_;
  }

  bool failed() const { return failed_; }
  // Counts the bytes already flushed plus those still buffered.
  uint64_t written() const { return written_ + used_; }

 private:
  std::FILE* file_;
  std::vector<char> buffer_;
  size_t used_ = 0;
  uint64_t written_ = 0;
  bool failed_ = false;
};

// Some entries are multi-byte UTF-8, so cells carry non-ASCII letters; none contains a comma,
// quote or line break, so these fields are written unquoted.
constexpr std::array<std::string_view, 24> kFirstNames = {
    "Anna", "Ben",   "Clara", "David", "Emma", "Felix", "Grace",  "Hugo",
    "Ida",  "Jonas", "Kara",  "Liam",  "Maya", "Noah",  "Olivia", "Paul",
    "Rosa", "Sam",   "Tara",  "José",  "Zoë",  "Søren", "Jürgen", "李明"};
constexpr std::array<std::string_view, 20> kLastNames = {
    "Smith", "Jones", "Brown", "Taylor", "Wilson", "Evans",  "Walker", "Moore",  "Clark",  "Lewis",
    "Young", "Hall",  "Allen", "King",   "Wright", "Müller", "Øster",  "Dubois", "García", "Novák"};
constexpr std::array<std::string_view, 16> kCities = {
    "Berlin", "Paris",  "London", "Oslo",   "Madrid", "Rome",     "Vienna", "Prague",
    "Lisbon", "Dublin", "Zürich", "Kraków", "Århus",  "Montréal", "Tokyo",  "北京"};
constexpr std::array<std::string_view, 10> kCategories = {
    "books", "garden", "tools", "toys", "food", "music", "sports", "office", "health", "travel"};
constexpr std::array<std::string_view, 40> kWords = {
    "order", "late",   "box",   "blue",       "paid",  "new",    "old",   "fast", "small", "large",
    "red",   "left",   "open",  "note",       "call",  "ship",   "back",  "soon", "gift",  "spare",
    "café",  "naïve",  "über",  "smørrebrød", "crème", "façade", "中文",  "fine", "ok",    "done",
    "part",  "return", "extra", "stock",      "sale",  "review", "check", "wait", "keep",  "sent"};

// The enumerators follow kColumnNames one for one: columns are turned into a Kind by casting their
// index modulo 10, so both lists must keep the same order.
enum class Kind { Id, Name, City, Amount, Date, Category, Description, Score, Flag, Code };
constexpr std::array<std::string_view, 10> kColumnNames = {
    "id", "name", "city", "amount", "date", "category", "description", "score", "flag", "code"};

// The order book: ids, prices and measures with many distinct values, 200 cities, notes of
// 3 to 12 words (2 % quoted), 5 categories and a column mostly blank.
enum class OrderKind {
  // The order must match kOrderColumnNames, because main casts each column index straight to an
  // OrderKind.
  Id,
  Customer,
  Price,
  Weight,
  Date,
  City,
  Note,
  Category,
  Discount,
  Quantity,
  Sku,
  Status
};
constexpr std::array<std::string_view, 12> kOrderColumnNames = {
    "id",   "customer", "price",    "weight",   "date", "city",
    "note", "category", "discount", "quantity", "sku",  "status"};
// A city is a stem followed by an ending, giving 20 * 10 = 200 distinct names.
constexpr std::array<std::string_view, 20> kCityStems = {
    "Ash", "Bel", "Car", "Dun", "El",   "Fair", "Glen", "Hal", "Iver", "Kings",
    "Lan", "Mar", "New", "Oak", "Port", "Ros",  "Sal",  "Tor", "Val",  "West"};
constexpr std::array<std::string_view, 10> kCityEnds = {"ford",  "ton",  "mouth", "bury",  "field",
                                                        "haven", "wick", "dale",  "ville", "stead"};
constexpr std::array<std::string_view, 5> kOrderCategories = {"retail", "wholesale", "online",
                                                              "partner", "internal"};
constexpr std::array<std::string_view, 4> kStatuses = {"open", "shipped", "returned", "closed"};
constexpr std::array<std::string_view, 48> kNoteWords = {
    "silver", "gold",   "parcel", "express", "fragile", "left",    "at",     "door",
    "the",    "client", "asked",  "for",     "a",       "second",  "box",    "invoice",
    "sent",   "again",  "paid",   "in",      "full",    "partial", "refund", "due",
    "call",   "before", "noon",   "replace", "damaged", "item",    "green",  "label",
    "extra",  "care",   "needed", "review",  "pending", "stock",   "low",    "order",
    "placed", "online", "by",     "phone",   "every",   "week",    "steel",  "blue"};

// Words are joined by single spaces with none at either end; a count of 0 writes nothing.
void put_note_words(Random& random, Output& out, uint32_t count) {
  for (uint32_t i = 0; i < count; ++i) {
    if (i != 0) out.put(' ');
    out.put(random.pick(kNoteWords));
  }
}

void put_order_cell(OrderKind kind, uint64_t row, Random& random, Output& out) {
  switch (kind) {
    case OrderKind::Id:
      // Ids start at 1000000, so row 0 gets 1000000 and row 41 gets 1000041.
      out.put_number(1000000 + row);
      break;
    case OrderKind::Customer:
      out.put(random.pick(kFirstNames));
      out.put(' ');
      out.put(random.pick(kLastNames));
      break;
    case OrderKind::Price:
      // The price runs from 0.00 to 99999.99, its cents always two digits: 5 cents is written
      // ".05".
      out.put_number(random.below(100000));
      out.put('.');
      out.put_padded(random.below(100), 2);
      break;
    case OrderKind::Weight:
      out.put_number(random.below(1000));
      out.put('.');
      // The weight always has six decimals, zero-padded, e.g. 12.000340.
      out.put_padded(random.below(1000000), 6);
      break;
    case OrderKind::Date:
      // Years run from 2010 to 2024 and days stop at 28, so every date exists in any month.
      out.put_padded(2010 + random.below(15), 4);
      out.put('-');
      out.put_padded(1 + random.below(12), 2);
      out.put('-');
      out.put_padded(1 + random.below(28), 2);
      break;
    case OrderKind::City: {
      // Index 57 picks stem 57 % 20 = 17 ("Tor") and ending 57 / 20 = 2 ("mouth"), giving
      // "Tormouth".
      const uint32_t city = random.below(200);
      out.put(kCityStems[city % 20]);
      out.put(kCityEnds[city / 20]);
      break;
    }
    case OrderKind::Note:
      // In 2 % of rows the note is quoted and holds a comma: 1 to 5 words, ", ", then 2 to 7
      // words. Otherwise it is 3 to 12 plain words.
      if (random.percent(2)) {
        out.put('"');
        put_note_words(random, out, 1 + random.below(5));
        out.put(", ");
        put_note_words(random, out, 2 + random.below(6));
        out.put('"');
      } else {
        put_note_words(random, out, 3 + random.below(10));
      }
      break;
    case OrderKind::Category:
      out.put(random.pick(kOrderCategories));
      break;
    case OrderKind::Discount:
      // In 30 % of rows the field is left empty, with nothing between its commas.
      if (!random.percent(30)) out.put_number(random.below(50));
      break;
    case OrderKind::Quantity:
      out.put_number(1 + random.below(500));
      break;
    case OrderKind::Sku:
      out.put("SKU-");
      // The SKU is "SKU-" and five digits, leading zeros kept, e.g. SKU-00042.
      out.put_padded(random.below(100000), 5);
      break;
    case OrderKind::Status:
      out.put(random.pick(kStatuses));
      break;
  }
}

void put_words(Random& random, Output& out, uint32_t count) {
  for (uint32_t i = 0; i < count; ++i) {
    if (i != 0) out.put(' ');
    out.put(random.pick(kWords));
  }
}

// Mostly plain words; now and then a field that must be quoted.
void put_description(Random& random, Output& out) {
  // Buckets of one roll: 0 to 4 give a quoted comma (5 %), 5 to 7 doubled quotes (3 %), 8 a quoted
  // line break (1 %), and the remaining 91 % are 4 to 8 plain words.
  const uint32_t roll = random.below(100);
  if (roll < 5) {  // a comma inside quotes
    out.put('"');
    put_words(random, out, 1 + random.below(3));
    out.put(", ");
    put_words(random, out, 1 + random.below(3));
    out.put('"');
  } else if (roll < 8) {  // doubled quotes
    // The whole field is quoted, and "" inside it stands for one quote: the text "said ""box""
    // twice" parses to: said "box" twice.
    out.put("\"said \"\"");
    put_words(random, out, 1 + random.below(3));
    out.put("\"\" twice\"");
  } else if (roll < 9) {  // a line break inside quotes
    out.put('"');
    put_words(random, out, 1 + random.below(3));
    // A bare LF inside the quotes makes this record span two physical lines, so a reader that
    // splits on line ends alone would cut it in two.
    out.put('\n');
    put_words(random, out, 1 + random.below(3));
    out.put('"');
  } else {
    put_words(random, out, 4 + random.below(5));
  }
}

void put_cell(Kind kind, uint64_t row, Random& random, Output& out) {
  switch (kind) {
    case Kind::Id:
      // Ids here are 1-based, so row 0 gets id 1.
      out.put_number(row + 1);
      break;
    case Kind::Name:
      out.put(random.pick(kFirstNames));
      out.put(' ');
      out.put(random.pick(kLastNames));
      break;
    case Kind::City:
      out.put(random.pick(kCities));
      break;
    case Kind::Amount: {
      // The scale is drawn first, then the magnitude below it: scale 10 gives 0.00 to 9.99, and
      // scale 100000 up to 99999.99. The minus sign is drawn independently, so "-0.37" can occur.
      if (random.percent(20)) out.put('-');
      // Magnitudes from cents to tens of thousands.
      static constexpr std::array<uint32_t, 4> kScales = {10, 1000, 10000, 100000};
      out.put_number(random.below(kScales[random.below(4)]));
      out.put('.');
      out.put_padded(random.below(100), 2);
      break;
    }
    case Kind::Date:
      out.put_padded(2000 + random.below(25), 4);
      out.put('-');
      out.put_padded(1 + random.below(12), 2);
      out.put('-');
      out.put_padded(1 + random.below(28), 2);
      break;
    case Kind::Category:
      out.put(random.pick(kCategories));
      break;
    case Kind::Description:
      put_description(random, out);
      break;
    case Kind::Score:
      // In 10 % of rows the score is empty; otherwise it runs from 0 to 100.
      if (!random.percent(10)) out.put_number(random.below(101));
      break;
    case Kind::Flag:
      // Each value comes up in half of the rows.
      out.put(random.percent(50) ? "true" : "false");
      break;
    case Kind::Code:
      // Six digits with leading zeros kept: 42 is written as 000042.
      out.put_padded(random.below(1000000), 6);
      break;
  }
}

// Returns 2, which main passes on as the exit status for every argument error.
int usage(const char* message) {
  std::fprintf(stderr,
               "generate: %s\n"
               "usage: generate --rows N --out FILE [--wide | --orders] [--seed S]\n",
               message);
  return 2;
}

// The whole text must be digits that fit in uint64_t: "", "12x", "-5" and values past the range
// all fail.
bool parse_count(const char* text, uint64_t& value) {
  const char* end = text + std::strlen(text);
  auto [ptr, error] = std::from_chars(text, end, value);
  return error == std::errc() && ptr == end;
}

}  // namespace

int main(int argc, char** argv) {
  uint64_t rows = 0;
  // Without --seed every run uses this seed, so the same flags always give the same bytes.
  uint64_t seed = 20240601;
  bool rows_given = false;
  bool wide = false;
  bool orders = false;
  std::string out_path;
  for (int i = 1; i < argc; ++i) {
    const std::string_view arg = argv[i];
    // An option that takes a value matches only when a value follows; "--rows" as the last
    // argument falls through to the unknown-or-incomplete error.
    const bool has_value = i + 1 < argc;
    if (arg == "--rows" && has_value) {
      if (!parse_count(argv[++i], rows)) return usage("--rows takes a whole number");
      rows_given = true;
    } else if (arg == "--seed" && has_value) {
      if (!parse_count(argv[++i], seed)) return usage("--seed takes a whole number");
    } else if (arg == "--out" && has_value) {
      out_path = argv[++i];
    } else if (arg == "--wide") {
      wide = true;
    } else if (arg == "--orders") {
      orders = true;
    } else {
      return usage(("unknown or incomplete argument " + std::string(arg)).c_str());
    }
  }
  if (out_path.empty()) return usage("--out is required");
  // Only --wide has a default row count. An explicit --rows 0 is accepted and gives a file with
  // just the header.
  if (!rows_given) {
    if (!wide) return usage("--rows is required without --wide");
    rows = 200000;
  }

  // Checked after the loop, so the order of the two flags does not matter.
  if (wide && orders) return usage("--wide and --orders are two kinds of file");
  // Orders files have 12 columns, wide files 100, and all others 10.
  const size_t column_count = orders ? kOrderColumnNames.size() : wide ? 100 : 10;
  std::vector<Kind> kinds(column_count);
  // Kinds repeat every ten columns: column 23 gets Kind 3, Amount.
  for (size_t c = 0; c < column_count; ++c) kinds[c] = static_cast<Kind>(c % 10);

  // Everything goes to FILE.partial first; only a complete, closed file is renamed to FILE.
  const std::string partial_path = out_path + ".partial";
  std::FILE* file = std::fopen(partial_path.c_str(), "wb");
  if (file == nullptr) {
    std::perror(partial_path.c_str());
    return 1;
  }
  Output out(file);
  Random random(seed);

  // Wide columns from index 10 on get "_" and c / 10 appended, so column 23 is named amount_2 and
  // the first ten keep their bare names.
  for (size_t c = 0; c < column_count; ++c) {
    if (c != 0) out.put(',');
    if (orders) {
      out.put(kOrderColumnNames[c]);
      continue;
    }
    out.put(kColumnNames[c % 10]);
    // Wide files repeat the ten kinds; a suffix keeps the names apart.
    if (c >= 10) {
      out.put('_');
      out.put_number(c / 10);
    }
  }
  out.put('\n');

  for (uint64_t row = 0; row < rows; ++row) {
    // Called before every row, including the first, so no row can outrun the buffer's slack.
    out.reserve_row();
    for (size_t c = 0; c < column_count; ++c) {
      if (c != 0) out.put(',');
      if (orders) {
        // The column index itself is the OrderKind.
        put_order_cell(static_cast<OrderKind>(c), row, random, out);
      } else {
        put_cell(kinds[c], row, random, out);
      }
    }
    // Each record ends with a single LF, never CR LF.
    out.put('\n');
  }

  // fclose runs even when the flush failed, so the file is always closed before the partial file
  // is removed.
  bool ok = out.flush();
  ok = std::fclose(file) == 0 && ok;
  if (!ok) {
    std::perror(partial_path.c_str());
    std::remove(partial_path.c_str());
    return 1;
  }
  // The rename is reached only after a successful flush and close, so FILE never holds a partial
  // write from this run.
  if (std::rename(partial_path.c_str(), out_path.c_str()) != 0) {
    std::perror(out_path.c_str());
    return 1;
  }
  // written() covers the header and every row, which is the full size of the file.
  std::printf("%s: %llu rows, %zu columns, %llu bytes\n", out_path.c_str(),
              static_cast<unsigned long long>(rows), column_count,
              static_cast<unsigned long long>(out.written()));
  return 0;
}
