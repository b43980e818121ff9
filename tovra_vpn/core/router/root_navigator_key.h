#pragma once

#include <QPointer>
#include <QWidget>

namespace tovra {

class Navigator;

// Names the root navigator, the one that holds the pages and the dialogs
// over them, for code outside the page tree (the shell's prompts).
class RootNavigatorKey {
public:
    void attach(Navigator* navigator);
    Navigator* currentNavigator() const;
    // The top page of the root navigator, for opening dialogs; none when
    // the navigator or its page is gone.
    QWidget* currentContext() const;

private:
    QPointer<Navigator> _navigator;
};

RootNavigatorKey& rootNavigatorKey();

}  // namespace tovra
