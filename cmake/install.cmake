# Installation and the Debian package.
include(GNUInstallDirs)

foreach(program corvatool jackprompt corvactl plcsim)
  if(TARGET ${program})
    install(TARGETS ${program} RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR})
  endif()
endforeach()

if(TARGET corvatool)
  install(FILES ${PROJECT_SOURCE_DIR}/src/ui/corvatool.desktop
          DESTINATION ${CMAKE_INSTALL_DATADIR}/applications)
  foreach(size 16 32 48 64 128 256)
    install(FILES ${PROJECT_SOURCE_DIR}/src/ui/icons/corvatool-${size}.png
            DESTINATION ${CMAKE_INSTALL_DATADIR}/icons/hicolor/${size}x${size}/apps
            RENAME corvatool.png)
  endforeach()
endif()

# The man pages as cmake/version.cmake generated them, with the version filled in.
foreach(page corvatool.1 jackprompt.1 plcsim.1 corvactl.1)
  install(FILES ${CORVA_MAN_DIR}/${page} DESTINATION ${CMAKE_INSTALL_MANDIR}/man1)
endforeach()
install(FILES ${PROJECT_SOURCE_DIR}/src/cli/corvactl.bash-completion
        DESTINATION ${CMAKE_INSTALL_DATADIR}/bash-completion/completions RENAME corvactl)
install(DIRECTORY ${PROJECT_SOURCE_DIR}/src/sim/scenarios/
        DESTINATION ${CMAKE_INSTALL_DATADIR}/corvalink/scenarios FILES_MATCHING PATTERN "*.json")

# Raw frames need CAP_NET_RAW and CAP_NET_ADMIN. A root install straight onto
# the system grants them; a staged install (DESTDIR, the .deb) leaves that to
# the package's postinst.
install(CODE [[
  if(NOT DEFINED ENV{DESTDIR} OR "$ENV{DESTDIR}" STREQUAL "")
    execute_process(COMMAND id -u OUTPUT_VARIABLE uid OUTPUT_STRIP_TRAILING_WHITESPACE)
    if(uid STREQUAL "0")
      foreach(program corvatool corvactl)
        set(path "${CMAKE_INSTALL_PREFIX}/bin/${program}")
        if(EXISTS "${path}")
          execute_process(COMMAND setcap cap_net_raw,cap_net_admin+ep "${path}"
                          RESULT_VARIABLE rc)
          if(rc EQUAL 0)
            message(STATUS "Granted raw-socket capabilities to ${path}")
          else()
            message(WARNING "setcap failed on ${path}; see README (Using real adapters)")
          endif()
        endif()
      endforeach()
    else()
      message(STATUS "Not root: grant the raw-socket capability by hand, see README")
    endif()
  endif()
]])

set(CPACK_GENERATOR DEB)
set(CPACK_PACKAGE_NAME corvalink)
set(CPACK_PACKAGE_VERSION ${PROJECT_VERSION})
set(CPACK_PACKAGE_CONTACT "Corvalink developers <dev@corvalink.invalid>")
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "Configure and watch a home powerline network")
set(CPACK_DEBIAN_PACKAGE_SECTION net)
set(CPACK_PACKAGING_INSTALL_PREFIX /usr)
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
set(CPACK_DEBIAN_PACKAGE_DEPENDS "libcap2-bin")
set(CPACK_DEBIAN_PACKAGE_CONTROL_EXTRA ${PROJECT_SOURCE_DIR}/cmake/debian/postinst)
set(CPACK_DEBIAN_PACKAGE_CONTROL_STRICT_PERMISSION ON)
include(CPack)

# The monitor as a system service, installed but not enabled, with its bin
# directory filled in at install time (cmake --install --prefix, the package's
# /usr); and the commented example of its settings, /etc/default/corvalink.
install(CODE "
  set(CORVA_BINDIR \"\${CMAKE_INSTALL_PREFIX}/${CMAKE_INSTALL_BINDIR}\")
  configure_file(\"${PROJECT_SOURCE_DIR}/src/cli/service/corvalink-monitor.service.in\"
                 \"${PROJECT_BINARY_DIR}/service/corvalink-monitor.service\" @ONLY)")
install(FILES ${PROJECT_BINARY_DIR}/service/corvalink-monitor.service
        DESTINATION lib/systemd/system)
install(FILES ${PROJECT_SOURCE_DIR}/src/cli/service/corvalink.default
        DESTINATION ${CMAKE_INSTALL_DATADIR}/corvalink)
