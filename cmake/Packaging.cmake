# The Debian package: `cpack -G DEB` in a build folder (or
# `cmake --build <build> --target package`) makes sonavi_<version>_<arch>.deb
# from the install rules, installed under /usr.
set(CPACK_GENERATOR "DEB")
set(CPACK_PACKAGE_NAME "sonavi")
set(CPACK_PACKAGE_VERSION "${PROJECT_VERSION}")
set(CPACK_PACKAGE_VENDOR "${SONAVI_COMPANY}")
set(CPACK_PACKAGE_CONTACT "${SONAVI_COMPANY} <sonavi@kelvane.example>")
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "hear your own voice on the headphones")
set(CPACK_PACKAGE_DESCRIPTION "Sonavi captures the microphone and plays it on the headphones with a volume of
0 to 1000 %, a delay line and a sine test tone. It records WAV files gated by a
threshold (and optionally the session lock) and shows the signal as an
oscilloscope trace or a spectrum.")
set(CPACK_PACKAGING_INSTALL_PREFIX "/usr")
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_SECTION "sound")
set(CPACK_DEBIAN_PACKAGE_HOMEPAGE "${SONAVI_WEB}")
# The libraries the executable links come from dpkg-shlibdeps, and Qt's
# platform plugins (loaded, not linked) are named here; the rest is what the
# desktop needs to open files, play event sounds and show Qt's own dialogs in
# the chosen language.
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
set(CPACK_DEBIAN_PACKAGE_DEPENDS "qt6-qpa-plugins")
set(CPACK_DEBIAN_PACKAGE_RECOMMENDS "xdg-utils, sound-theme-freedesktop, qt6-translations-l10n")
set(CPACK_STRIP_FILES ON)
include(CPack)
