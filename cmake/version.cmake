# The bridge's version, kept here alone: the program's project, its console lines
# (BRIDGE_VERSION), the Windows resources and packages, and the fuzz targets' project
# all take it from this file.
set(TA_VERSION 1.3.0)
