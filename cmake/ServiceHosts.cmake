# Host names of the web service (API, pages, relay) and of the sign-in page.
# Placeholders under the reserved .example domain; KESTRELIX_SERVICE_HOST and
# KESTRELIX_SIGNIN_HOST override them at run time.
set(TESSANE_SERVICE_HOST "tessane.example" CACHE STRING "web service and relay host")
set(TESSANE_SIGNIN_HOST "account.tessane.example" CACHE STRING "sign-in page host")
