# The day release PROJECT_VERSION came out, for the metainfo's release and the manual pages'
# footer; it changes together with the version in the top-level CMakeLists.txt.
set(KIVO_RELEASE_DATE 2026-12-24)
