# The HTTP client, release discovery and the download, against real servers
# on loopback (the vendor stand-in and scripted plain-HTTP servers).
valdrenhof_test(http_test SOURCES http_test.cpp LIBS valdrenhof_fetch LABELS net)
