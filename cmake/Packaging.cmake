# The packages a user installs, written to build/packages (`make package`): from the Linux build a
# Debian package (cpack), from the Windows build a portable zip (cpack) and an installer (target
# `msi`, made with wixl). Each holds what the install() rules of its build put in.

set(CPACK_PACKAGE_VENDOR "The Lupinara maintainers")
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "screen magnifier that follows the mouse pointer")
set(CPACK_RESOURCE_FILE_LICENSE ${PROJECT_SOURCE_DIR}/LICENSE)
set(CPACK_OUTPUT_FILE_PREFIX ${LUPINARA_PACKAGE_DIR})
set(CPACK_STRIP_FILES ON)
set(CPACK_THREADS 2)

if(WIN32)
  set(CPACK_GENERATOR ZIP)
  set(CPACK_PACKAGE_FILE_NAME Lupinara-${PROJECT_VERSION}-win64)
  install(FILES README.md DESTINATION . RENAME README.txt)
  install(FILES LICENSE DESTINATION . RENAME LICENSE.txt)

  # The zip and the installer get the executable stripped and then signed (sign.sh, when
  # LUPINARA_SIGN_CERT names a certificate); the installer is signed in turn. Stripping after
  # signing would break the signature, so the zip takes this copy rather than the target.
  set(msi ${LUPINARA_PACKAGE_DIR}/Lupinara-${PROJECT_VERSION}-win64.msi)
  set(shipped ${CMAKE_CURRENT_BINARY_DIR}/msi/Lupinara.exe)
  set(sign ${PROJECT_SOURCE_DIR}/resources/windows/sign.sh)
  add_custom_command(OUTPUT ${shipped}
                     COMMAND ${CMAKE_COMMAND} -E make_directory ${CMAKE_CURRENT_BINARY_DIR}/msi
                     COMMAND ${CMAKE_STRIP} -o ${shipped} $<TARGET_FILE:Lupinara>
                     COMMAND ${sign} ${shipped}
                     DEPENDS Lupinara ${sign} VERBATIM)
  add_custom_target(shipped_exe ALL DEPENDS ${shipped})
  # At the top of the zip, so that a StartUp folder can go beside it.
  install(PROGRAMS ${shipped} DESTINATION .)
  add_custom_command(OUTPUT ${msi}
                     COMMAND ${PROJECT_SOURCE_DIR}/resources/windows/make-msi.sh ${PROJECT_VERSION} ${shipped} ${msi}
                     COMMAND ${sign} ${msi}
                     DEPENDS ${shipped} ${sign} ${PROJECT_SOURCE_DIR}/resources/windows/make-msi.sh
                             ${PROJECT_SOURCE_DIR}/resources/windows/Lupinara.wxs
                             ${PROJECT_SOURCE_DIR}/resources/windows/Lupinara.ico ${PROJECT_SOURCE_DIR}/LICENSE
                     VERBATIM)
  add_custom_target(msi DEPENDS ${msi})
else()
  set(CPACK_GENERATOR DEB)
  set(CPACK_PACKAGE_NAME lupinara)
  set(CPACK_PACKAGING_INSTALL_PREFIX /usr)
  set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)  # lupinara_<version>_amd64.deb
  set(CPACK_DEBIAN_PACKAGE_MAINTAINER ${LUPINARA_MAINTAINER})
  set(CPACK_DEBIAN_PACKAGE_SECTION utils)
  set(CPACK_DEBIAN_PACKAGE_PRIORITY optional)
  set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)  # Depends from the libraries the binary links
  # Qt's Wayland plug-in, which KDE Plasma's Wayland session needs; X11 sessions do without.
  set(CPACK_DEBIAN_PACKAGE_RECOMMENDS qt6-wayland)
  set(CPACK_PACKAGE_DESCRIPTION
      "Lupinara shows the screen around the mouse pointer four times enlarged, in a\n"
      "window that stays above all others and trails the pointer. Ctrl+Alt+X ends it,\n"
      "Ctrl+Alt+B hides the window and Ctrl+Alt+Z shows it again. It needs an X11\n"
      "session or KDE Plasma's Wayland session.")
  string(JOIN "" CPACK_PACKAGE_DESCRIPTION ${CPACK_PACKAGE_DESCRIPTION})
endif()

include(CPack)
