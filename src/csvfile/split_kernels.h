// The reader's inner loops: finding the bytes that matter, checking a chunk's UTF-8,
// following the quoting state through it, and splitting its records. No include guard:
// reader.cpp includes this once per instruction set, inside a namespace that first
// defines the primitives (Lanes, one register of text with eq(char), `|` and mask();
// popcount; prefix_xor; valid_utf8 and the Utf8Stream that checks UTF-8 64 bytes at a
// time), so the same loops are compiled for any x86-64 and again for processors with
// AVX2. The reader calls check_chunk and parse_chunk of the set the processor can run.

// 64 bytes of text, in as many registers as that takes.
class Block {
 public:
  explicit Block(const char* p) {
    for (size_t k = 0; k < kParts; ++k) parts_[k] = Lanes::load(p + k * Lanes::kBytes);
  }

  // Bit i set where byte i is `c`.
  uint64_t eq(char c) const {
    uint64_t bits = 0;
    for (size_t k = 0; k < kParts; ++k) {
      bits |= uint64_t{parts_[k].eq(c).mask()} << (k * Lanes::kBytes);
    }
    return bits;
  }

 private:
  static constexpr size_t kParts = 64 / Lanes::kBytes;
  Lanes parts_[kParts];
};

// Where the quotes, commas and line ends of the 64 bytes at `p` are.
inline BlockMasks block_masks(const char* p) {
  const Block block(p);
  return {block.eq('"'), block.eq(','), block.eq('\r'), block.eq('\n')};
}

// The scans for the next special byte go a register at a time: the bytes they look for
// are usually near, and a whole block would mostly be read in vain.

// Next byte in [p, end) that is a comma, a quote or a line end (or end). Reads no byte
// from `end` on: the text there may still be being read.
inline const char* next_special(const char* p, const char* end) {
  for (; static_cast<size_t>(end - p) >= Lanes::kBytes; p += Lanes::kBytes) {
    const Lanes lanes = Lanes::load(p);
    const uint32_t hits = (lanes.eq(',') | lanes.eq('"') | lanes.eq('\r') | lanes.eq('\n')).mask();
    if (hits) return p + __builtin_ctz(hits);
  }
  while (p < end && classify(*p) == kOrdinary) ++p;
  return p;
}

// Next comma or line end in [p, end) (quotes are ordinary inside unquoted fields).
// Vector reads stay below `limit`, past which another thread may be rewriting bytes.
inline const char* next_field_end(const char* p, const char* end, const char* limit) {
  for (; p < end && p + Lanes::kBytes <= limit; p += Lanes::kBytes) {
    const Lanes lanes = Lanes::load(p);
    const uint32_t hits = (lanes.eq(',') | lanes.eq('\r') | lanes.eq('\n')).mask();
    if (hits) return std::min(p + __builtin_ctz(hits), end);
  }
  while (p < end && *p != ',' && !is_line_end(*p)) ++p;
  return std::min(p, end);
}

// Steps the state machine byte by byte over [p, end); a CR LF pair may end at
// `chunk_end`.
inline void scan_bytes(const char* p, const char* end, const char* chunk_end, SharedScan& scan,
                       const char* text) {
  State s = scan.state;
  for (; p < end; ++p) {
    const ByteClass cls = classify(*p);
    if (s == kRecordStart && cls != kLineEnd) ++scan.records;
    const State n = kNext[s][cls];
    if (n == kRecordStart && scan.first_record_start == kNone) {
      scan.first_record_start = static_cast<size_t>(p - text) + 1;
    }
    if (*p == '\r' && p + 1 < chunk_end && p[1] == '\n') scan.crlf = true;
    s = n;
  }
  scan.state = s;
}

// Follows the quoting state a block at a time. Where every quote of a block opens at a
// field start or doubles a closing one, quoting is the parity of the quotes seen, so
// the block's line ends and record starts come from bit masks; any other block (a
// quote inside an unquoted field, say) takes the byte-by-byte path.
// The UTF-8 of the blocks that end by `utf8_end` goes to `utf8` on the way, while they
// are at hand; `utf8_next` is where the stream goes on.
inline void scan_shared(const char* p, const char* end, SharedScan& scan, const char* text,
                        Utf8Stream& utf8, const char*& utf8_next, const char* utf8_end) {
  for (; end - p >= 64; p += 64) {
    if (p == utf8_next && utf8_end - p >= 64) {
      utf8.add64(p);
      utf8_next = p + 64;
    }
    const State s = scan.state;
    const BlockMasks m = block_masks(p);
    const uint64_t line_end = m.cr | m.lf;
    const uint64_t inside = prefix_xor(m.quote) ^ (s == kQuoted ? ~uint64_t{0} : 0);
    const uint64_t opening = m.quote & inside;
    const uint64_t closing = m.quote & ~inside;
    const uint64_t field_start =
        ((line_end | m.comma) << 1) | (s == kRecordStart || s == kFieldStart ? 1 : 0);
    const uint64_t after_closing = (closing << 1) | (s == kQuoteInQuoted ? 1 : 0);
    if (opening & ~(field_start | after_closing)) {
      scan_bytes(p, p + 64, end, scan, text);
      continue;
    }
    const uint64_t outside_line_end = line_end & ~inside;
    const uint64_t starts = ~line_end & ((outside_line_end << 1) | (s == kRecordStart ? 1 : 0));
    scan.records += popcount(starts);
    if (outside_line_end && scan.first_record_start == kNone) {
      scan.first_record_start = static_cast<size_t>(p - text) +
                                static_cast<size_t>(__builtin_ctzll(outside_line_end)) + 1;
    }
    if ((m.cr & (m.lf >> 1)) || ((m.cr >> 63) && end - p > 64 && p[64] == '\n')) {
      scan.crlf = true;
    }
    const uint64_t last = uint64_t{1} << 63;
    if (inside & last) {
      scan.state = kQuoted;
    } else if (m.quote & last) {
      scan.state = kQuoteInQuoted;
    } else if (line_end & last) {
      scan.state = kRecordStart;
    } else if (m.comma & last) {
      scan.state = kFieldStart;
    } else {
      scan.state = kUnquoted;
    }
  }
  scan_bytes(p, end, end, scan, text);
}

// Follows the splitter's state through a chunk from each state it may start in,
// counting record starts, and notes any CR LF pair inside it. Reads only the chunk's
// own bytes, so it may run while the chunks around it are still being read. Returns
// whether [utf8_from, utf8_to) (whole sequences) is valid UTF-8.
inline bool scan_chunk(const char* text, Chunk& chunk, size_t utf8_from, size_t utf8_to) {
  State state[kStates];
  size_t first[kStates];
  size_t count[kStates] = {};
  for (int h = 0; h < kStates; ++h) {
    state[h] = static_cast<State>(h);
    first[h] = kNone;
  }
  first[kRecordStart] = chunk.begin;
  bool crlf = false;
  const char* p = text + chunk.begin;
  const char* end = text + chunk.end;
  // All the starting states side by side until they reach the same state, which in
  // files with quotes happens within a few records. A file without any never gets
  // there (the state inside a quoted field lasts until a quote), so after a while each
  // state still apart gets a block scan of its own.
  auto agree = [&state] {
    for (int h = 1; h < kStates; ++h) {
      if (state[h] != state[0]) return false;
    }
    return true;
  };
  const char* side_by_side_end = end - p > 4096 ? p + 4096 : end;
  while (p < side_by_side_end && !agree()) {
    const char* q = next_special(p, end);
    if (q > p) {
      // A run of ordinary bytes moves each state once, as its first byte does.
      for (int h = 0; h < kStates; ++h) {
        if (state[h] == kRecordStart) ++count[h];
        state[h] = kNext[state[h]][kOrdinary];
      }
    }
    if (q >= end) {
      p = end;
      break;
    }
    const ByteClass cls = classify(*q);
    const size_t after = static_cast<size_t>(q - text) + 1;
    for (int h = 0; h < kStates; ++h) {
      if (state[h] == kRecordStart && cls != kLineEnd) ++count[h];
      const State n = kNext[state[h]][cls];
      if (n == kRecordStart && first[h] == kNone) first[h] = after;
      state[h] = n;
    }
    if (*q == '\r' && q + 1 < end && q[1] == '\n') crlf = true;
    p = q + 1;
  }
  // The UTF-8 before `p` at once (`p` follows an ASCII byte, so it cuts no sequence),
  // the rest along with the first block scan.
  const char* utf8_end = text + utf8_to;
  const char* utf8_next = std::clamp(p, text + utf8_from, utf8_end);
  bool valid = valid_utf8(text + utf8_from, static_cast<size_t>(utf8_next - (text + utf8_from)));
  Utf8Stream utf8;
  if (p < end) {
    // One block scan per distinct state from here on. The first one also checks the
    // UTF-8 and looks for CR LF pairs; a later one that starts inside a quoted field
    // with no quote to come can be spared, since nothing changes to the end.
    SharedScan tracks[kStates];
    bool scanned[kStates] = {};
    const char* no_utf8 = nullptr;
    for (int h = 0; h < kStates; ++h) {
      const State from = state[h];
      if (scanned[from]) continue;
      scanned[from] = true;
      SharedScan& track = tracks[from];
      track = {from, 0, kNone, false};
      if (h == 0) {
        scan_shared(p, end, track, text, utf8, utf8_next, utf8_end);
        crlf = crlf || track.crlf;
      } else if (from != kQuoted || std::memchr(p, '"', static_cast<size_t>(end - p))) {
        scan_shared(p, end, track, text, utf8, no_utf8, utf8_end);
      }
    }
    for (int h = 0; h < kStates; ++h) {
      const SharedScan& track = tracks[state[h]];
      state[h] = track.state;
      count[h] += track.records;
      if (first[h] == kNone) first[h] = track.first_record_start;
    }
  }
  for (int h = 0; h < kStates; ++h) {
    chunk.end_state[h] = state[h];
    chunk.first_record_start[h] = first[h];
    chunk.record_count[h] = count[h];
  }
  chunk.has_crlf = crlf;
  return utf8.finish(utf8_next, static_cast<size_t>(utf8_end - utf8_next)) && valid;
}

// Checks the UTF-8 of a chunk's whole sequences (those its ends cut are left to the
// seams) and follows its quoting state. `validate` is off for decoded text. When the
// chunk is not UTF-8 its scan counts for nothing: the text is decoded and split again.
inline void check_chunk(const char* text, Chunk& chunk, bool validate) {
  size_t from = chunk.begin;
  size_t to = chunk.begin;
  if (validate) {
    const size_t head = utf8_continuation_run(text, chunk.begin, chunk.end);
    const size_t tail = utf8_cut_tail(text, chunk.begin + head, chunk.end);
    chunk.utf8_head = static_cast<uint8_t>(head);
    chunk.utf8_tail = static_cast<uint8_t>(tail);
    from = chunk.begin + head;
    to = chunk.end - tail;
  }
  chunk.valid_utf8 = scan_chunk(text, chunk, from, to);
}

// Splits one record starting at `pos` (not a line end) in place: the cells are
// unescaped and laid out one separator byte apart from the record's start. Returns the
// position after its terminator.
inline size_t parse_record(char* text, size_t pos, size_t end, size_t limit,
                           std::vector<uint32_t>& ends, bool& too_long) {
  const size_t start = pos;
  size_t write = pos;
  ends.clear();
  while (true) {
    if (pos < end && text[pos] == '"') {
      ++pos;
      while (true) {
        const void* found = std::memchr(text + pos, '"', end - pos);
        size_t q = found ? static_cast<size_t>(static_cast<const char*>(found) - text) : end;
        place(text, write, pos, q - pos);
        if (q >= end) {
          pos = end;
          break;
        }
        if (q + 1 < end && text[q + 1] == '"') {
          text[write++] = '"';
          pos = q + 2;
          continue;
        }
        pos = q + 1;
        break;
      }
    }
    size_t s = static_cast<size_t>(next_field_end(text + pos, text + end, text + limit) - text);
    place(text, write, pos, s - pos);
    pos = s;
    if (write - start > kMaxRecordBytes) too_long = true;
    ends.push_back(static_cast<uint32_t>(write - start));
    if (pos >= end) return end;
    if (text[pos] == ',') {
      text[write++] = ',';
      ++pos;
      continue;
    }
    return pos + 1;  // a line end
  }
}

// Splits the records from `pos` (a record start or a line end) on that hold no quote,
// straight from 64-byte block masks: their cells stay where they are. Each goes to
// `sink`. Returns where it stopped: at the first record that begins at or after
// `stop`, at the end of the text, or before a record the byte-by-byte path must take
// (one with a quote, one whose blocks would reach `limit`, one too long).
inline size_t split_plain_records(const char* text, size_t pos, size_t stop, size_t text_end,
                                  size_t limit, std::vector<uint32_t>& ends, RecordSink& sink) {
  size_t start = kNone;  // the current record's first byte; kNone among line ends
  ends.clear();
  for (size_t window = pos, offset = 0;; window += 64, offset = 0) {
    if (window + 64 > limit) return start == kNone ? window + offset : start;
    if (start != kNone && window - start > kMaxRecordBytes - 64) return start;
    // The hardware's prefetching stops at each small page; this runs ahead of it.
    if (window + 1024 + 64 <= limit) _mm_prefetch(text + window + 1024, _MM_HINT_T0);
    const BlockMasks m = block_masks(text + window);
    const size_t left = text_end - window;
    const uint64_t valid = left >= 64 ? ~uint64_t{0} : (uint64_t{1} << left) - 1;
    const uint64_t line_end = (m.cr | m.lf) & valid;
    const uint64_t separators = (m.comma & valid) | line_end;
    const uint64_t quotes = m.quote & valid;
    while (offset < 64) {
      if (start == kNone) {
        const uint64_t next = valid & ~line_end & (~uint64_t{0} << offset);
        if (!next) break;
        offset = static_cast<size_t>(__builtin_ctzll(next));
        start = window + offset;
        if (start >= stop) return start;
      }
      const uint64_t ahead = valid & (~uint64_t{0} << offset);
      const uint64_t record_end = line_end & ahead;
      const uint64_t upto = record_end ? ahead & (record_end ^ (record_end - 1)) : ahead;
      if (quotes & upto) return start;
      for (uint64_t bits = separators & upto; bits; bits &= bits - 1) {
        ends.push_back(static_cast<uint32_t>(window + __builtin_ctzll(bits) - start));
      }
      if (!record_end) {
        if (left > 64) break;  // the record goes on in the next block
        ends.push_back(static_cast<uint32_t>(text_end - start));  // the text's last record
        sink.take(start, ends);
        return text_end;
      }
      if (!sink.take(start, ends)) return start;
      ends.clear();
      start = kNone;
      offset = static_cast<size_t>(__builtin_ctzll(record_end)) + 1;
    }
    if (left <= 64) return start == kNone ? text_end : start;
  }
}

// Splits the records that begin in the chunk (the last of them may reach into the
// chunks after it) and files them by their index in the table.
inline void parse_chunk(char* text, size_t text_end, Chunk& chunk, RecordSink& sink) {
  std::vector<uint32_t> ends;
  ends.reserve(64);
  bool too_long = false;
  size_t pos = chunk.parse_from == kNone ? chunk.end : chunk.parse_from;
  while (pos < chunk.end && pos < text_end && !sink.failed) {
    pos = split_plain_records(text, pos, chunk.end, text_end, chunk.read_limit, ends, sink);
    // Only this chunk's bytes: the next one's first record may be rewritten meanwhile.
    while (pos < chunk.end && is_line_end(text[pos])) ++pos;
    if (sink.failed || pos >= chunk.end || pos >= text_end) break;
    const size_t start = pos;
    pos = parse_record(text, pos, text_end, chunk.read_limit, ends, too_long);
    sink.take(start, ends);
  }
  if (sink.produced != chunk.records || too_long || sink.failed) chunk.failed = true;
  chunk.widest = sink.widest;
  chunk.narrowest = sink.narrowest;
}
