# The office engine against the real LibreOffice (labels lo, integration).
tesvane_integration_tests(lo "lo;integration" 300 PkgConfig::LIBZIP)
