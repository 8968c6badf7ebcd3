# The Debian package, made by CPack from the install rules: vishost_VERSION_ARCH.deb, installed
# under /usr. Its dependencies are those dpkg-shlibdeps reads from the binaries, plus what they
# load without linking: Mesa's EGL and drivers for the flyers, libdecor and its plugin for the
# live view's title bar under Wayland. Videos are encoded with the linked FFmpeg libraries.
set(CPACK_GENERATOR DEB)
set(CPACK_PACKAGE_NAME vishost)
set(CPACK_PACKAGE_VERSION ${PROJECT_VERSION})
set(CPACK_PACKAGE_CONTACT "Orlavo and Zephrin developers <vishost@localhost>")
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY
    "music visualisation plug-ins Orlavo and Zephrin, with a player that shows or exports them")
set(CPACK_PACKAGE_DESCRIPTION
    "vishost loads a visualisation plug-in written for a Windows media player, turns music into\n\
its spectrum and shows the plug-in's window live with the sound, or exports it as PNG, GIF,\n\
MP4, MOV, MKV or WebM. Orlavo draws 285 water jets over a lit basin; Zephrin four winged flyers in\n\
OpenGL, with a spectrum analyser in its second module.")
set(CPACK_PACKAGING_INSTALL_PREFIX /usr)
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_SECTION video)
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
# Our own libraries are not in any package: dpkg-shlibdeps finds them here and leaves them out.
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS_PRIVATE_DIRS ${VIS_LIB_DIR})
set(CPACK_DEBIAN_PACKAGE_DEPENDS
    "libegl-mesa0, libgl1-mesa-dri, libdecor-0-0, libdecor-0-plugin-1-cairo")
set(CPACK_STRIP_FILES ON)
include(CPack)
