#pragma once

#include <QWidget>

namespace tovra {

// A stack of pages whose top page the controls on it can close (the
// navigator is one). Kept apart from the navigator so that app-bar pieces
// do not depend on the router and the screens it builds.
class PageStack : public QWidget {
public:
    using QWidget::QWidget;

    virtual bool canPop() const = 0;
    // Closes the top page without a result; nothing when it is the only one.
    virtual void popPage() = 0;

    // A page that rebuilds its own texts on QEvent::LanguageChange says so
    // here: a change of language then keeps it, with what it holds (the
    // shell's tab, a query, a scroll position), instead of building it anew.
    static void keepThroughLanguageChange(QWidget* page) { page->setProperty(kKeptProperty, true); }
    static bool keptThroughLanguageChange(const QWidget* page) {
        return page && page->property(kKeptProperty).toBool();
    }

    // The nearest stack that holds `widget`, or nullptr.
    static PageStack* of(const QWidget* widget) {
        for (auto* at = widget ? widget->parentWidget() : nullptr; at; at = at->parentWidget()) {
            if (auto* stack = dynamic_cast<PageStack*>(at)) return stack;
        }
        return nullptr;
    }

private:
    static constexpr const char* kKeptProperty = "tovraKeptThroughLanguageChange";
};

}  // namespace tovra
