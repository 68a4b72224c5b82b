# Writes the version resource from its template: run by the build whenever the library is
# rebuilt, so the stamp tells when it was built. SOURCE_DATE_EPOCH, when set, fixes the stamp.
#   cmake -DTEMPLATE=... -DOUTPUT=... -DVERSION=1.2.3.4 -P version_resource.cmake
string(TIMESTAMP stamp "%y%m%d%H%M")
string(REPLACE "." "," KELMO_VERSION_COMMAS "${VERSION}")
set(KELMO_VERSION_STRING "${VERSION}.${stamp}")
configure_file("${TEMPLATE}" "${OUTPUT}" @ONLY)
