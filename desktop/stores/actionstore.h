// The actions file: groups of three lines (name, program path, parameter
// line), most recently used first. Fields are kept as the file's bytes, so
// a read and write leave every byte as it was, also bytes that are not
// UTF-8.
#pragma once

#include "desktop/stores/storefile.h"

#include <QByteArray>
#include <QString>

#include <string>
#include <vector>

namespace sifterly {

struct StoredAction {
    QByteArray name;
    QByteArray program;
    QByteArray params;
};

namespace actionstore {

// Lines may end with LF or CR LF; lines missing from the last group read
// as empty fields. A file that holds a zero byte is no store of actions
// (`mismatch` says so): it must not be rewritten.
std::vector<StoredAction> parse(QByteArray data, QString* mismatch = nullptr);
// Fields are written whole; a line break inside one is written as a blank.
std::string encode(const std::vector<StoredAction>& actions);
inline constexpr storefile::Format<StoredAction> kFormat{&parse, &encode};

// Names match with the letters a to z in either case and every other
// byte exactly.
bool sameName(const QByteArray& a, const QByteArray& b);

// The changes the More Actions dialog makes. Of several matching names
// the one nearest the end counts.
int find(const std::vector<StoredAction>& actions, const QByteArray& name);
// Puts the action at the top, in place of one of the same name.
void save(std::vector<StoredAction>& actions, StoredAction action);
// Moves the action of that name to the top.
void promote(std::vector<StoredAction>& actions, const QByteArray& name);
// Removes the action of that name and moves the one that took its place
// (or the new last one) to the top.
void remove(std::vector<StoredAction>& actions, const QByteArray& name);

} // namespace actionstore
} // namespace sifterly
