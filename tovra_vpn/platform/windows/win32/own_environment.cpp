#include "own_environment.h"

namespace tovra::win32 {

const std::vector<std::string>& codeLoadingVariables() {
    // Qt's plugin folders and the plugins it picks by name (platform
    // integration, theme, style, input method, generic input), the OpenGL
    // library Qt's Windows integration loads, and OpenSSL's configuration,
    // which can load engines and providers.
    static const std::vector<std::string> names = {
        "QT_PLUGIN_PATH",       "QT_QPA_PLATFORM_PLUGIN_PATH", "QT_QPA_GENERIC_PLUGINS", "QT_QPA_PLATFORMTHEME",
        "QT_STYLE_OVERRIDE",    "QT_IM_MODULE",                "QT_IM_MODULES",          "QT_OPENGL_DLL",
        "QML_IMPORT_PATH",      "QML2_IMPORT_PATH",            "OPENSSL_CONF",           "OPENSSL_ENGINES",
        "OPENSSL_MODULES",
    };
    return names;
}

}  // namespace tovra::win32
