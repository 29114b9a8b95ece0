// A stream of a database in pieces on several threads: one thread alone cannot take what the
// memory and the cores give, and a search that prints a quarter of a million cards spends most of
// its time on the cards it prints. Each thread reads its own pieces; each piece's cards go into
// that piece's output, and the outputs are handed on in file order, as one thread would give them.
#pragma once

#include <sys/types.h>

#include <cstddef>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "core/card_stream.h"

// One piece of a file: what its cards gave.
struct SPiece {
    std::string out;      // the caller's text for the piece's cards
    long long cards = 0;  // the cards visited
};

// A card of a piece, into that piece. Called on any of the stream's threads, so it may touch
// nothing but the piece and what no thread changes; a piece is filled on one thread.
using FPieceVisitor = CFunctionRef<void(SPiece& piece, long long line, const SCardSlice& card)>;
// Each piece once its cards are in, in file order, on one thread at a time. Returns false to end
// the stream; the piece may be emptied or kept.
using FPieceWriter = CFunctionRef<bool(SPiece& piece)>;

// The same cards, line numbers and long lines as StreamCards(fd, needles, passes, ...), in the
// same order, through pieces. A regular file of two pieces or more is read from the
// descriptor's position to its size when the stream starts (the last line to its end), by as
// many threads as the machine has cores, up to 4; the lines longer than `maxLine` of a piece go to
// `longLine` after the piece is written. Anything else (a pipe, a small file, one core) is
// streamed in one thread, a piece written now and then and before each long line. Returns false
// on a read error, with `error` set: the pieces before the one that could not be read have been
// written. `passes` and `visit` must be safe to call from several threads at once.
bool StreamCardsInPieces(int fd, std::span<const std::string_view> needles, FCardPredicate passes,
                         FPieceVisitor visit, FPieceWriter write, FLongLineVisitor longLine,
                         std::string* error, std::size_t maxLine = kMaxLineBytes);

// For tests and benchmarks: the size of a piece, the number of threads and the reads of pieces
// (0 and null: the default of each). Returns the settings they replace.
struct SPieceSettings {
    std::size_t pieceBytes = 0;
    unsigned threads = 0;
    ssize_t (*read)(int fd, void* to, std::size_t size, off_t offset) = nullptr;  // pread's contract
};
SPieceSettings SetPieceSettings(SPieceSettings settings);
