// Symbol visibility of libTavAuth: everything is hidden but the API.
#ifndef TAV_AUTH_EXPORT_HH
#define TAV_AUTH_EXPORT_HH

#define TAVAUTH_API __attribute__((visibility("default")))

#endif
