// What the lexer and the parser share beyond engine.h: the record of the
// current token, and where the tokens come from.
#pragma once

#include "engine/engine.h"

namespace sifterly::tokens {

// Reads one token at `at` and moves `at` past it. At the end of the text
// `at` stays on the NUL and the end token comes back every time.
QueryToken readToken(const char*& at);

// The token currTok describes, for its literal value and error.
extern const QueryToken* current;

// Makes getToken walk the prepared query's tokens from the first one, until
// readText() sends it back to tokPtr.
void readPrepared(const PreparedQuery& query);
void readText();

// Walking a prepared query leaves token alone; this brings it up to date
// where it shows: in an error message and once an evaluation ends.
void quoteCurrent();

} // namespace sifterly::tokens
