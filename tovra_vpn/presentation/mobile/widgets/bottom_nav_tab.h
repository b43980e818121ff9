#pragma once

namespace tovra {

// The main shell's tabs in page order.
enum class BottomNavTab { vpn, setup };

inline int pageOf(BottomNavTab tab) { return tab == BottomNavTab::vpn ? 0 : 1; }
inline BottomNavTab tabOfPage(int page) { return page == 1 ? BottomNavTab::setup : BottomNavTab::vpn; }

}  // namespace tovra
