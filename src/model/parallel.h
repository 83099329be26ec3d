#pragma once
// Whole-table passes over the rows, split over the machine's cores.

#include <algorithm>
#include <cstddef>
#include <exception>
#include <mutex>
#include <new>
#include <system_error>
#include <thread>
#include <vector>

#include "rows/parallel.h"

namespace rowlark::model {

// How many pieces run_pieces splits `count` items into: one per core at most, none
// shorter than `min_piece` (so small tables stay on the calling thread).
inline size_t piece_count(size_t count, size_t min_piece) {
  return rows::worthwhile_threads(count, min_piece);
}

// The first item of piece `piece` of `pieces` over `count` items.
inline size_t piece_begin(size_t count, size_t pieces, size_t piece) {
  return count / pieces * piece + std::min(piece, count % pieces);
}

// Runs work(piece, begin, end) for every piece of [0, count), the first on the calling
// thread and the others on threads of their own; returns when all have ended. When a
// thread cannot be started its piece runs on the calling thread. The first exception a
// piece throws is thrown again here, once every piece has stopped.
template <typename Work>
void run_pieces(size_t count, size_t pieces, Work&& work) {
  std::exception_ptr failure;
  std::mutex failure_mutex;
  auto guarded = [&](size_t piece) {
    try {
      work(piece, piece_begin(count, pieces, piece), piece_begin(count, pieces, piece + 1));
    } catch (...) {
      std::lock_guard lock(failure_mutex);
      if (!failure) failure = std::current_exception();
    }
  };
  std::vector<std::thread> threads;
  std::vector<size_t> left_over;
  threads.reserve(pieces);
  left_over.reserve(pieces);
  for (size_t piece = 1; piece < pieces; ++piece) {
    try {
      threads.emplace_back(guarded, piece);
    } catch (const std::system_error&) {
      left_over.push_back(piece);
    } catch (const std::bad_alloc&) {  // the thread's own state could not be had
      left_over.push_back(piece);
    }
  }
  guarded(0);
  for (size_t piece : left_over) guarded(piece);
  for (auto& thread : threads) thread.join();
  if (failure) std::rethrow_exception(failure);
}

}  // namespace rowlark::model
