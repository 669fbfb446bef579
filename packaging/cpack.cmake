# One Debian package per install component. Run by scripts/package.
set(CPACK_GENERATOR DEB)
set(CPACK_PACKAGE_NAME xelogui)
set(CPACK_PACKAGE_VENDOR "Xelo GUI developers")
set(CPACK_PACKAGE_VERSION ${PROJECT_VERSION})
set(CPACK_PACKAGE_CONTACT "${XELO_MAINTAINER}")
set(CPACK_DEBIAN_PACKAGE_MAINTAINER "${XELO_MAINTAINER}")
set(CPACK_STRIP_FILES ON)
set(CPACK_DEB_COMPONENT_INSTALL ON)
set(CPACK_COMPONENTS_GROUPING IGNORE)
set(CPACK_COMPONENTS_ALL ${XELO_PACKAGE_COMPONENTS})
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
set(CPACK_DEBIAN_PACKAGE_PRIORITY optional)
set(CPACK_DEBIAN_PACKAGE_CONTROL_STRICT_PERMISSION ON)
set(CPACK_DEBIAN_PACKAGE_SOURCE xelogui)

set(CPACK_DEBIAN_CONSOLE_PACKAGE_NAME xelogui)
set(CPACK_DEBIAN_CONSOLE_PACKAGE_SECTION admin)
# Found at run time, so shlibdeps cannot see them: the font the layout asks
# for, and a Secret Service for the CLI password.
set(CPACK_DEBIAN_CONSOLE_PACKAGE_RECOMMENDS fonts-arphic-uming)
# Qt loads its SQLite driver as a plug-in: the readings history needs it.
set(CPACK_DEBIAN_CONSOLE_PACKAGE_DEPENDS libqt6sql6-sqlite)
set(CPACK_DEBIAN_CONSOLE_PACKAGE_SUGGESTS "gnome-keyring | kwalletmanager")
set(CPACK_COMPONENT_CONSOLE_DESCRIPTION
"console that monitors networked disk enclosures
Xelo GUI logs in to the command-line interface of each listed disk
enclosure and shows its devices, PHY error counters with link state,
temperatures, fans, power supplies and voltages, with an overview of every
listed enclosure. A background monitor polls every enclosure once a minute,
judges the readings by fixed health rules and alerts by e-mail and SNMP
trap.")

set(CPACK_DEBIAN_EXPORTER_PACKAGE_NAME xelo-exporter)
set(CPACK_DEBIAN_EXPORTER_PACKAGE_SECTION admin)
# The shared libraries (yaml-cpp, OpenSSL, libcrypt) come from dpkg-shlibdeps;
# Boost.Asio and Beast are headers only.
set(CPACK_DEBIAN_EXPORTER_PACKAGE_DEPENDS adduser)
set(CPACK_DEBIAN_EXPORTER_PACKAGE_SUGGESTS "prometheus, prometheus-alertmanager")
set(CPACK_DEBIAN_EXPORTER_PACKAGE_CONTROL_EXTRA
    ${CMAKE_CURRENT_SOURCE_DIR}/debian/exporter/postinst
    ${CMAKE_CURRENT_SOURCE_DIR}/debian/exporter/prerm
    ${CMAKE_CURRENT_SOURCE_DIR}/debian/exporter/postrm
    ${CMAKE_CURRENT_BINARY_DIR}/exporter/conffiles)
set(CPACK_COMPONENT_EXPORTER_DESCRIPTION
"Prometheus exporter for networked disk enclosures
xelo-exporter probes disk enclosures over their command-line interface on
request and answers with their readings and health in the Prometheus text
format, for Prometheus to scrape and Alertmanager to alert on. It comes with
a systemd unit that runs it as its own system user, and with sample
Prometheus and Alertmanager configurations.")

set(CPACK_DEBIAN_SIMULATOR_PACKAGE_NAME xelo-enclosure-sim)
set(CPACK_DEBIAN_SIMULATOR_PACKAGE_SECTION devel)
set(CPACK_COMPONENT_SIMULATOR_DESCRIPTION
"simulated disk enclosures for the Xelo GUI console
xelo-enclosure-sim answers on chosen addresses as disk enclosures do on
their command-line interface, each from a scenario file: healthy, with
failed parts, slow, cut off or silent. It serves the tests and the demo of
the console and the exporter.")

include(CPack)
