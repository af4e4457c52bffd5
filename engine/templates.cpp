// Name templates, where '*' stands for any run of bytes.
#include "engine/engine.h"

namespace sifterly {
namespace {

bool endsWith(std::string_view name, std::string_view tail) {
    return name.size() >= tail.size() && name.substr(name.size() - tail.size()) == tail;
}

} // namespace

// Each piece between stars takes its leftmost place after the one before;
// with '*' as the only wildcard that placement fits whenever any does.
int cmptmpl(std::string_view name, std::string_view tmpl, int flag) {
    const auto firstNonStar = tmpl.find_first_not_of('*');
    if (firstNonStar == std::string_view::npos)
        return 1;
    if (firstNonStar > 0)
        flag = 0;
    tmpl.remove_prefix(firstNonStar);

    const auto lastStar = tmpl.rfind('*');
    if (lastStar == std::string_view::npos)
        return flag ? name == tmpl : endsWith(name, tmpl);

    const std::string_view lastPiece = tmpl.substr(lastStar + 1);
    std::string_view middle = tmpl.substr(0, lastStar);
    std::size_t pos = 0;
    if (flag) {
        const std::string_view firstPiece = middle.substr(0, middle.find('*'));
        if (name.substr(0, firstPiece.size()) != firstPiece)
            return 0;
        pos = firstPiece.size();
        middle.remove_prefix(firstPiece.size());
    }
    while (!middle.empty()) {
        const auto star = middle.find('*');
        const std::string_view piece = middle.substr(0, star);
        if (!piece.empty()) {
            const auto found = name.find(piece, pos);
            if (found == std::string_view::npos)
                return 0;
            pos = found + piece.size();
        }
        if (star == std::string_view::npos)
            break;
        middle.remove_prefix(star + 1);
    }
    return endsWith(name, lastPiece) && name.size() - lastPiece.size() >= pos;
}

} // namespace sifterly
