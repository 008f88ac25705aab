// The build's version texts, written into log banners and audit headers.
#pragma once

inline constexpr const char kOrvFullVersion[] = "2.5.5.0.ZQTOOLS_SVN_BRANCH.ZQTOOLS_SVN_VERSION.x64";
