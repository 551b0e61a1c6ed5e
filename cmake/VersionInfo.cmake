# The version header of the programs, made once per build tree.
configure_file(${CMAKE_CURRENT_LIST_DIR}/VantrelVersion.h.in ${CMAKE_BINARY_DIR}/generated/VantrelVersion.h @ONLY)
set(VANTREL_GENERATED_DIR ${CMAKE_BINARY_DIR}/generated)
set(VANTREL_RESOURCES_DIR ${CMAKE_CURRENT_LIST_DIR}/../resources)

# Gives a Windows program its VERSIONINFO resource: resources/VersionInfo.rc with the program's
# own description and file name.
function(vantrel_version_resource target description)
  set(VANTREL_FILE_DESCRIPTION "${description}")
  set(VANTREL_ORIGINAL_FILENAME "${target}.exe")
  set(rc ${CMAKE_CURRENT_BINARY_DIR}/${target}_version.rc)
  configure_file(${VANTREL_RESOURCES_DIR}/ProgramVersion.rc.in ${rc} @ONLY)
  target_sources(${target} PRIVATE ${rc})
  target_include_directories(${target} PRIVATE ${VANTREL_RESOURCES_DIR} ${VANTREL_GENERATED_DIR})
  set_source_files_properties(${rc} PROPERTIES OBJECT_DEPENDS "${VANTREL_RESOURCES_DIR}/VersionInfo.rc")
endfunction()
