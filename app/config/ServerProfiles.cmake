# Build settings of the two server profiles and of the console's other built-in addresses.
# The defaults keep every address on loopback: "test" points at the stand-ins on the demo's
# fixed ports (plain http and ws, no test certificate authority needed); "prod" uses https and
# wss on loopback ports where nothing listens, so an unconfigured build never reaches out.
# Set them with -D<name>=<value> for a real deployment.

set(COFFREL_PROD_API_BASE_URL "https://127.0.0.1:18090" CACHE STRING "prod: service API base URL")
set(COFFREL_PROD_SOKETI_WS_HOST "wss://127.0.0.1:18090" CACHE STRING
    "prod: realtime WebSocket URL (on the API host)")
set(COFFREL_PROD_CASDOOR_ENDPOINT "https://127.0.0.1:18091" CACHE STRING
    "prod: single-sign-on server base URL")
set(COFFREL_PROD_CASDOOR_CLIENT_ID "a7b3c9d1e5f20468ace1" CACHE STRING
    "prod: single-sign-on client id (20 hexadecimal digits)")
set(COFFREL_PROD_ACCOUNT_SITE_URL "https://127.0.0.1:18091/account" CACHE STRING
    "prod: account site base URL; the redirect URI is this followed by /callback/")
set(COFFREL_PROD_WEBSITE_URL "https://127.0.0.1:18093" CACHE STRING
    "prod: product website base URL; the wallet page is this followed by /wallet")
set(COFFREL_PROD_USER_CENTER_SITE_URL "https://127.0.0.1:18094" CACHE STRING
    "prod: operator's site; the user centre is this followed by /userCenter/userInfo")
set(COFFREL_PROD_OPENBAO_URL "https://127.0.0.1:18092" CACHE STRING
    "prod: secrets service base URL")

set(COFFREL_TEST_API_BASE_URL "http://127.0.0.1:18080" CACHE STRING
    "test: service API base URL (also the test website)")
set(COFFREL_TEST_SOKETI_WS_HOST "ws://127.0.0.1:6001" CACHE STRING "test: realtime WebSocket URL")
set(COFFREL_TEST_CASDOOR_ENDPOINT "http://127.0.0.1:18081" CACHE STRING
    "test: single-sign-on server base URL")
set(COFFREL_TEST_CASDOOR_CLIENT_ID "5d8f0b2e4a6c1937bd4f" CACHE STRING
    "test: single-sign-on client id (20 hexadecimal digits)")
set(COFFREL_TEST_ACCOUNT_SITE_URL "http://127.0.0.1:18081/account" CACHE STRING
    "test: account site base URL; the redirect URI is this followed by /callback/")
set(COFFREL_TEST_USER_CENTER_SITE_URL "http://127.0.0.1:18085" CACHE STRING
    "test: operator's site; the user centre is this followed by /userCenter/userInfo")
set(COFFREL_TEST_OPENBAO_URL "http://127.0.0.1:18082" CACHE STRING "test: secrets service base URL")

set(COFFREL_TRANSFER_SIGNAL_URL "http://127.0.0.1:18083" CACHE STRING
    "file-transfer room and signalling base URL (both profiles)")
set(COFFREL_SOKETI_APP_KEY "b03e6d19c2f87a4e0d5b91c3e7f26a80" CACHE STRING
    "realtime application key (32 hexadecimal digits)")
set(COFFREL_CUSTOMER_SERVICE_URL "http://127.0.0.1:18085" CACHE STRING
    "customer-service chat base URL")
set(COFFREL_CUSTOMER_SERVICE_TOKEN "Wm2pRt7ZcX9bNf4LsY6uEq1H" CACHE STRING
    "customer-service widget token (24 letters and digits)")
set(COFFREL_VENDOR_URL "http://127.0.0.1:18085/vendor" CACHE STRING "maker's website URL")
set(COFFREL_VENDOR_COMPANY_NAME "Quorvel" CACHE STRING "maker's company name")
set(COFFREL_HELP_DOCS_URL "http://127.0.0.1:18085/docs/kofr" CACHE STRING
    "help-documentation URL (path /docs/kofr)")
set(COFFREL_MARROW_ID_HELP_URL "http://127.0.0.1:18085/docs/kofr/marrow-id" CACHE STRING
    "help page on the Marrow ID (the add-visible-user dialog's link)")
set(COFFREL_ORGANIZATION_DOMAIN "quorvel.localhost" CACHE STRING
    "organisation domain set at start-up (the maker's web domain)")
set(COFFREL_SEALED_FILE_GUIDE_URL "http://127.0.0.1:18085/docs/kofr/sealed-files" CACHE STRING
    "help page about using sealed files (the encryption popups' link)")
set(COFFREL_CLI_APT_REPOSITORY "http://127.0.0.1:18085/apt stable main" CACHE STRING
    "command-line client's APT repository: URI, suite and components of its source line")
set(COFFREL_CLI_APT_KEYRING "/usr/share/keyrings/kofr-archive-keyring.gpg" CACHE STRING
    "signing keyring the client's APT source line names (signed-by)")
set(COFFREL_CLI_APT_LIST_FILE "kofr.list" CACHE STRING
    "list file under /etc/apt/sources.list.d/ that holds the client's APT source line")
set(COFFREL_CLI_PACKAGE_NAME "kofr-cli" CACHE STRING "command-line client's package name")

set(COFFREL_BUILD_SETTING_NAMES
  COFFREL_PROD_API_BASE_URL COFFREL_PROD_SOKETI_WS_HOST COFFREL_PROD_CASDOOR_ENDPOINT
  COFFREL_PROD_CASDOOR_CLIENT_ID COFFREL_PROD_ACCOUNT_SITE_URL COFFREL_PROD_WEBSITE_URL
  COFFREL_PROD_USER_CENTER_SITE_URL COFFREL_PROD_OPENBAO_URL
  COFFREL_TEST_API_BASE_URL COFFREL_TEST_SOKETI_WS_HOST COFFREL_TEST_CASDOOR_ENDPOINT
  COFFREL_TEST_CASDOOR_CLIENT_ID COFFREL_TEST_ACCOUNT_SITE_URL COFFREL_TEST_USER_CENTER_SITE_URL
  COFFREL_TEST_OPENBAO_URL
  COFFREL_TRANSFER_SIGNAL_URL COFFREL_SOKETI_APP_KEY COFFREL_CUSTOMER_SERVICE_URL
  COFFREL_CUSTOMER_SERVICE_TOKEN COFFREL_VENDOR_URL COFFREL_VENDOR_COMPANY_NAME
  COFFREL_HELP_DOCS_URL COFFREL_ORGANIZATION_DOMAIN
  COFFREL_MARROW_ID_HELP_URL
  COFFREL_SEALED_FILE_GUIDE_URL COFFREL_CLI_APT_REPOSITORY COFFREL_CLI_APT_KEYRING
  COFFREL_CLI_APT_LIST_FILE COFFREL_CLI_PACKAGE_NAME)

# The values become C string literals (and the tests' JSON): printable ASCII only, without
# double quotes or backslashes, so that no value can change the code it is pasted into.
foreach(setting IN LISTS COFFREL_BUILD_SETTING_NAMES)
  string(FIND "${${setting}}" "\"" quote)
  string(FIND "${${setting}}" "\\" backslash)
  if(NOT "${${setting}}" MATCHES "^[ -~]*$" OR quote GREATER -1 OR backslash GREATER -1)
    message(FATAL_ERROR "${setting} must be printable ASCII without \" or \\: '${${setting}}'")
  endif()
endforeach()

# Addresses the records derive from the settings above.
set(COFFREL_PROD_CASDOOR_REDIRECT_URI "${COFFREL_PROD_ACCOUNT_SITE_URL}/callback/")
set(COFFREL_PROD_WALLET_URL "${COFFREL_PROD_WEBSITE_URL}/wallet")
set(COFFREL_PROD_USER_CENTER_URL "${COFFREL_PROD_USER_CENTER_SITE_URL}/userCenter/userInfo")
set(COFFREL_TEST_CASDOOR_REDIRECT_URI "${COFFREL_TEST_ACCOUNT_SITE_URL}/callback/")
set(COFFREL_TEST_WEBSITE_URL "${COFFREL_TEST_API_BASE_URL}")
set(COFFREL_TEST_WALLET_URL "${COFFREL_TEST_WEBSITE_URL}/wallet")
set(COFFREL_TEST_USER_CENTER_URL "${COFFREL_TEST_USER_CENTER_SITE_URL}/userCenter/userInfo")

# The sign-in view takes any address under "<casdoorEndpoint>/callback" for the sign-on
# server's own callback page, so a redirect URI there would never end a sign-in.
foreach(profile PROD TEST)
  string(FIND "${COFFREL_${profile}_CASDOOR_REDIRECT_URI}"
         "${COFFREL_${profile}_CASDOOR_ENDPOINT}/callback" at)
  if(at EQUAL 0)
    message(FATAL_ERROR "COFFREL_${profile}_ACCOUNT_SITE_URL: the redirect URI must not start "
                        "with the sign-on endpoint followed by /callback")
  endif()
endforeach()

configure_file(${CMAKE_CURRENT_LIST_DIR}/BuildSettings.cpp.in
               ${CMAKE_CURRENT_BINARY_DIR}/config/BuildSettings.cpp @ONLY)
