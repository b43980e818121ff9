#pragma once

#include <QString>
#include <QWidget>

namespace tovra {

// The first widget below `root` of type T named `name` that is not hidden
// within it, or null. A page that builds its content anew keeps the former
// content, hidden, until the loop deletes it, so a plain findChild may find
// the stale one.
template <typename T>
T* shownChild(const QWidget* root, const QString& name) {
    if (!root) return nullptr;
    for (T* child : root->findChildren<T*>(name)) {
        if (child->isVisibleTo(root)) return child;
    }
    return nullptr;
}

}  // namespace tovra
