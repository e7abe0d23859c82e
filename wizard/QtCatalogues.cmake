# Qt's own translations, compiled into wizard_core as ":/translations/qt_<lang>.qm".
#
# Qt 6 splits its catalogues per module; the standard buttons and the QWizard
# texts are in qtbase_<lang>.qm, and qt_<lang>.qm is only a meta catalogue that
# pulls in the module files from its own folder. So each qtbase file is embedded
# under the qt_ name the start-up code looks for. Swedish exists only as the
# older whole catalogue qt_sv.qm, which is embedded as it is; there is no
# Norwegian catalogue at all.
#
# Languages: those Qt has long been shipped with here, and the wizard's own UI
# languages (en carries only Qt's plural rules, but keeps English explicit).

if(NOT ROZIR_QT_TRANSLATIONS_DIR)
  set(_qt_translations "")
  if(TARGET Qt6::qtpaths)
    get_target_property(_qtpaths Qt6::qtpaths LOCATION)
    execute_process(COMMAND ${_qtpaths} --query QT_INSTALL_TRANSLATIONS
      OUTPUT_VARIABLE _qt_translations OUTPUT_STRIP_TRAILING_WHITESPACE ERROR_QUIET)
  endif()
  if(NOT _qt_translations)
    set(_qt_translations /usr/share/qt6/translations)
  endif()
  set(ROZIR_QT_TRANSLATIONS_DIR ${_qt_translations} CACHE PATH
    "Folder of Qt's own .qm catalogues (Debian: qt6-translations-l10n)")
endif()

set(_qt_catalogue_languages de es fr it ja nb nl ru sv zh_CN zh_TW en hr sk tr)
set(_qt_catalogue_files "")
set(_qt_catalogues_missing "")
foreach(lang ${_qt_catalogue_languages})
  set(_file "")
  if(EXISTS ${ROZIR_QT_TRANSLATIONS_DIR}/qtbase_${lang}.qm)
    set(_file ${ROZIR_QT_TRANSLATIONS_DIR}/qtbase_${lang}.qm)
  elseif(EXISTS ${ROZIR_QT_TRANSLATIONS_DIR}/qt_${lang}.qm)
    # Only a whole catalogue is usable here: a meta catalogue is a few bytes.
    file(SIZE ${ROZIR_QT_TRANSLATIONS_DIR}/qt_${lang}.qm _size)
    if(_size GREATER 1024)
      set(_file ${ROZIR_QT_TRANSLATIONS_DIR}/qt_${lang}.qm)
    endif()
  endif()
  if(_file)
    set_source_files_properties(${_file} PROPERTIES QT_RESOURCE_ALIAS qt_${lang}.qm)
    list(APPEND _qt_catalogue_files ${_file})
  else()
    list(APPEND _qt_catalogues_missing ${lang})
  endif()
endforeach()

if(NOT _qt_catalogue_files)
  message(FATAL_ERROR "No Qt catalogues in ${ROZIR_QT_TRANSLATIONS_DIR}: install qt6-translations-l10n "
    "or set ROZIR_QT_TRANSLATIONS_DIR")
endif()
if(_qt_catalogues_missing)
  message(STATUS "Qt has no catalogue for: ${_qt_catalogues_missing}; Qt's own texts stay English there")
endif()

qt_add_resources(wizard_core qt_catalogues PREFIX /translations FILES ${_qt_catalogue_files})
