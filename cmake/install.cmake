# Installation and the Debian package. The same rules serve `cmake --install`
# and the package (cpack installs into a staging root under /usr); a new kind
# of file gets its own install() block below, and lintian, run by
# scripts/check_package.sh, says whether Debian accepts where it went.
include(GNUInstallDirs)

set(CORVA_HOMEPAGE https://corvalink.org)
set(CORVA_SCREENSHOT_URL ${CORVA_HOMEPAGE}/screenshots)
set(CORVA_MAINTAINER "Corvalink developers <dev@corvalink.invalid>")
# Files made from templates at configure time, and compressed at build time.
set(CORVA_INSTALL_GEN ${PROJECT_BINARY_DIR}/install)
file(MAKE_DIRECTORY ${CORVA_INSTALL_GEN}/gz)

# Debian wants man pages and changelogs compressed with gzip -9n (no name or
# time stamp inside, so two builds give the same bytes).
# corva_install_gzipped(FILE DESTINATION) compresses FILE at build time and
# installs FILE.gz into DESTINATION.
add_custom_target(corva_gzipped ALL)
function(corva_install_gzipped file destination)
  get_filename_component(name ${file} NAME)
  set(gz ${CORVA_INSTALL_GEN}/gz/${name}.gz)
  add_custom_command(OUTPUT ${gz} COMMAND gzip -9n -c ${file} > ${gz} DEPENDS ${file} VERBATIM)
  target_sources(corva_gzipped PRIVATE ${gz})
  install(FILES ${gz} DESTINATION ${destination})
endfunction()

# Programs.
foreach(program corvatool jackprompt corvactl plcsim)
  if(TARGET ${program})
    install(TARGETS ${program} RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR})
  endif()
endforeach()

# The desktop entry, its icons and the AppStream metainfo, all named by the
# application id.
if(TARGET corvatool)
  foreach(template corvatool.desktop corvatool.metainfo.xml)
    string(REPLACE corvatool ${CORVA_APP_ID} generated ${template})
    configure_file(${PROJECT_SOURCE_DIR}/src/ui/${template}.in ${CORVA_INSTALL_GEN}/${generated} @ONLY)
  endforeach()
  install(FILES ${CORVA_INSTALL_GEN}/${CORVA_APP_ID}.desktop
          DESTINATION ${CMAKE_INSTALL_DATADIR}/applications)
  install(FILES ${CORVA_INSTALL_GEN}/${CORVA_APP_ID}.metainfo.xml
          DESTINATION ${CMAKE_INSTALL_DATADIR}/metainfo)
  foreach(size 16 32 48 64 128 256)
    install(FILES ${PROJECT_SOURCE_DIR}/src/ui/icons/corvatool-${size}.png
            DESTINATION ${CMAKE_INSTALL_DATADIR}/icons/hicolor/${size}x${size}/apps
            RENAME ${CORVA_APP_ID}.png)
  endforeach()
endif()

# The man pages as cmake/version.cmake generated them, with the version filled in.
foreach(page corvatool.1 jackprompt.1 plcsim.1 corvactl.1)
  corva_install_gzipped(${CORVA_MAN_DIR}/${page} ${CMAKE_INSTALL_MANDIR}/man1)
endforeach()
install(FILES ${PROJECT_SOURCE_DIR}/src/cli/corvactl.bash-completion
        DESTINATION ${CMAKE_INSTALL_DATADIR}/bash-completion/completions RENAME corvactl)

# The license and the changelog (one entry, for this version) in Debian's forms.
execute_process(COMMAND date -u -R -d "${CORVA_RELEASE_DATE} 12:00:00"
                OUTPUT_VARIABLE CORVA_RELEASE_DATE_RFC2822 OUTPUT_STRIP_TRAILING_WHITESPACE
                COMMAND_ERROR_IS_FATAL ANY)
configure_file(${PROJECT_SOURCE_DIR}/cmake/debian/changelog.in ${CORVA_INSTALL_GEN}/changelog @ONLY)
corva_install_gzipped(${CORVA_INSTALL_GEN}/changelog ${CMAKE_INSTALL_DOCDIR})
install(FILES ${PROJECT_SOURCE_DIR}/cmake/debian/copyright DESTINATION ${CMAKE_INSTALL_DOCDIR})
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
set(CPACK_PACKAGE_NAME ${PROJECT_NAME})
set(CPACK_PACKAGE_VERSION ${PROJECT_VERSION})
set(CPACK_PACKAGE_CONTACT ${CORVA_MAINTAINER})
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "configure and watch a home powerline network")
set(CPACK_PACKAGE_DESCRIPTION [=[
Corvalink configures and watches a home powerline network: Ethernet carried
over the mains wiring. It finds the powerline adapter attached to this
computer, scans the wiring for the other stations and shows each one's data
rate and an overall link quality. It sets the network password of the local
adapter and pushes it to the remote adapters, registered by the device
password printed on each.

This package contains:
 - corvatool: the desktop window (Qt);
 - corvactl: the same utility on the command line, for scripts;
 - jackprompt: a small window asking to plug the adapter in;
 - plcsim: a simulated powerline network on an Ethernet interface.

The programs talk to the adapters with raw Ethernet management frames. The
package grants the two that send them, corvatool and corvactl, the
CAP_NET_RAW and CAP_NET_ADMIN capabilities, so they run as a normal user.]=])
set(CPACK_DEBIAN_PACKAGE_SECTION net)
set(CPACK_DEBIAN_PACKAGE_PRIORITY optional)
set(CPACK_DEBIAN_PACKAGE_HOMEPAGE ${CORVA_HOMEPAGE})
set(CPACK_PACKAGING_INSTALL_PREFIX /usr)
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
set(CPACK_DEBIAN_PACKAGE_DEPENDS "libcap2-bin")
set(CPACK_DEBIAN_PACKAGE_CONTROL_EXTRA ${PROJECT_SOURCE_DIR}/cmake/debian/postinst)
set(CPACK_DEBIAN_PACKAGE_CONTROL_STRICT_PERMISSION ON)
# The package carries no debug information: cpack strips the programs.
set(CPACK_STRIP_FILES ON)
set(CPACK_INSTALL_DEFAULT_DIRECTORY_PERMISSIONS
    OWNER_READ OWNER_WRITE OWNER_EXECUTE GROUP_READ GROUP_EXECUTE WORLD_READ WORLD_EXECUTE)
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
# Prometheus alerting rules for the monitor's metrics.
install(FILES ${PROJECT_SOURCE_DIR}/src/cli/service/corvalink-rules.yml
        DESTINATION ${CMAKE_INSTALL_DATADIR}/corvalink)
