/*
 * Maps a symbolic errno name to this platform's value. Each pair in the table is compiled in only
 * when the platform defines that macro, so an unknown or undefined name yields no value rather
 * than a wrong number.
 */
#include "guard/errno_names.hpp"

#include <cerrno>
#include <map>

namespace guard {

// Matching is exact and case-sensitive: "EEXIST" can match, while "eexist" or "EEXIST " always
// gives nullopt.
std::optional<int> errno_from_name(const std::string& name) {
  // The table is built once, on the first call, and is immutable afterwards. Because the keys are
  // names, two names that share one value on a platform (such as EAGAIN and EWOULDBLOCK where they
  // are equal) both map to it; nothing here maps a value back to a name.
  static const std::map<std::string, int> names = {
#ifdef EPERM
      {"EPERM", EPERM},
#endif
#ifdef ENOENT
      {"ENOENT", ENOENT},
#endif
#ifdef ESRCH
      {"ESRCH", ESRCH},
#endif
#ifdef EINTR
      {"EINTR", EINTR},
#endif
#ifdef EIO
      {"EIO", EIO},
#endif
#ifdef ENXIO
      {"ENXIO", ENXIO},
#endif
#ifdef E2BIG
      {"E2BIG", E2BIG},
#endif
#ifdef ENOEXEC
      {"ENOEXEC", ENOEXEC},
#endif
#ifdef EBADF
      {"EBADF", EBADF},
#endif
#ifdef ECHILD
      {"ECHILD", ECHILD},
#endif
#ifdef EAGAIN
      {"EAGAIN", EAGAIN},
#endif
#ifdef ENOMEM
      {"ENOMEM", ENOMEM},
#endif
#ifdef EACCES
      {"EACCES", EACCES},
#endif
#ifdef EFAULT
      {"EFAULT", EFAULT},
#endif
#ifdef ENOTBLK
      {"ENOTBLK", ENOTBLK},
#endif
#ifdef EBUSY
      {"EBUSY", EBUSY},
#endif
#ifdef EEXIST
      {"EEXIST", EEXIST},
#endif
#ifdef EXDEV
      {"EXDEV", EXDEV},
#endif
#ifdef ENODEV
      {"ENODEV", ENODEV},
#endif
#ifdef ENOTDIR
      {"ENOTDIR", ENOTDIR},
#endif
#ifdef EISDIR
      {"EISDIR", EISDIR},
#endif
#ifdef EINVAL
      {"EINVAL", EINVAL},
#endif
#ifdef ENFILE
      {"ENFILE", ENFILE},
#endif
#ifdef EMFILE
      {"EMFILE", EMFILE},
#endif
#ifdef ENOTTY
      {"ENOTTY", ENOTTY},
#endif
#ifdef ETXTBSY
      {"ETXTBSY", ETXTBSY},
#endif
#ifdef EFBIG
      {"EFBIG", EFBIG},
#endif
#ifdef ENOSPC
      {"ENOSPC", ENOSPC},
#endif
#ifdef ESPIPE
      {"ESPIPE", ESPIPE},
#endif
#ifdef EROFS
      {"EROFS", EROFS},
#endif
#ifdef EMLINK
      {"EMLINK", EMLINK},
#endif
#ifdef EPIPE
      {"EPIPE", EPIPE},
#endif
#ifdef EDOM
      {"EDOM", EDOM},
#endif
#ifdef ERANGE
      {"ERANGE", ERANGE},
#endif
#ifdef EDEADLK
      {"EDEADLK", EDEADLK},
#endif
#ifdef ENAMETOOLONG
      {"ENAMETOOLONG", ENAMETOOLONG},
#endif
#ifdef ENOLCK
      {"ENOLCK", ENOLCK},
#endif
#ifdef ENOSYS
      {"ENOSYS", ENOSYS},
#endif
#ifdef ENOTEMPTY
      {"ENOTEMPTY", ENOTEMPTY},
#endif
#ifdef ELOOP
      {"ELOOP", ELOOP},
#endif
#ifdef EWOULDBLOCK
      {"EWOULDBLOCK", EWOULDBLOCK},
#endif
#ifdef ENOMSG
      {"ENOMSG", ENOMSG},
#endif
#ifdef EIDRM
      {"EIDRM", EIDRM},
#endif
#ifdef ENOSTR
      {"ENOSTR", ENOSTR},
#endif
#ifdef ENODATA
      {"ENODATA", ENODATA},
#endif
#ifdef ETIME
      {"ETIME", ETIME},
#endif
#ifdef ENOSR
      {"ENOSR", ENOSR},
#endif
#ifdef EREMOTE
      {"EREMOTE", EREMOTE},
#endif
#ifdef ENOLINK
      {"ENOLINK", ENOLINK},
#endif
#ifdef EPROTO
      {"EPROTO", EPROTO},
#endif
#ifdef EMULTIHOP
      {"EMULTIHOP", EMULTIHOP},
#endif
#ifdef EBADMSG
      {"EBADMSG", EBADMSG},
#endif
#ifdef EOVERFLOW
      {"EOVERFLOW", EOVERFLOW},
#endif
#ifdef EILSEQ
      {"EILSEQ", EILSEQ},
#endif
#ifdef EUSERS
      {"EUSERS", EUSERS},
#endif
#ifdef ENOTSOCK
      {"ENOTSOCK", ENOTSOCK},
#endif
#ifdef EDESTADDRREQ
      {"EDESTADDRREQ", EDESTADDRREQ},
#endif
#ifdef EMSGSIZE
      {"EMSGSIZE", EMSGSIZE},
#endif
#ifdef EPROTOTYPE
      {"EPROTOTYPE", EPROTOTYPE},
#endif
#ifdef ENOPROTOOPT
      {"ENOPROTOOPT", ENOPROTOOPT},
#endif
#ifdef EPROTONOSUPPORT
      {"EPROTONOSUPPORT", EPROTONOSUPPORT},
#endif
#ifdef ESOCKTNOSUPPORT
      {"ESOCKTNOSUPPORT", ESOCKTNOSUPPORT},
#endif
#ifdef EOPNOTSUPP
      {"EOPNOTSUPP", EOPNOTSUPP},
#endif
#ifdef ENOTSUP
      {"ENOTSUP", ENOTSUP},
#endif
#ifdef EPFNOSUPPORT
      {"EPFNOSUPPORT", EPFNOSUPPORT},
#endif
#ifdef EAFNOSUPPORT
      {"EAFNOSUPPORT", EAFNOSUPPORT},
#endif
#ifdef EADDRINUSE
      {"EADDRINUSE", EADDRINUSE},
#endif
#ifdef EADDRNOTAVAIL
      {"EADDRNOTAVAIL", EADDRNOTAVAIL},
#endif
#ifdef ENETDOWN
      {"ENETDOWN", ENETDOWN},
#endif
#ifdef ENETUNREACH
      {"ENETUNREACH", ENETUNREACH},
#endif
#ifdef ENETRESET
      {"ENETRESET", ENETRESET},
#endif
#ifdef ECONNABORTED
      {"ECONNABORTED", ECONNABORTED},
#endif
#ifdef ECONNRESET
      {"ECONNRESET", ECONNRESET},
#endif
#ifdef ENOBUFS
      {"ENOBUFS", ENOBUFS},
#endif
#ifdef EISCONN
      {"EISCONN", EISCONN},
#endif
#ifdef ENOTCONN
      {"ENOTCONN", ENOTCONN},
#endif
#ifdef ESHUTDOWN
      {"ESHUTDOWN", ESHUTDOWN},
#endif
#ifdef ETOOMANYREFS
      {"ETOOMANYREFS", ETOOMANYREFS},
#endif
#ifdef ETIMEDOUT
      {"ETIMEDOUT", ETIMEDOUT},
#endif
#ifdef ECONNREFUSED
      {"ECONNREFUSED", ECONNREFUSED},
#endif
#ifdef EHOSTDOWN
      {"EHOSTDOWN", EHOSTDOWN},
#endif
#ifdef EHOSTUNREACH
      {"EHOSTUNREACH", EHOSTUNREACH},
#endif
#ifdef EALREADY
      {"EALREADY", EALREADY},
#endif
#ifdef EINPROGRESS
      {"EINPROGRESS", EINPROGRESS},
#endif
#ifdef ESTALE
      {"ESTALE", ESTALE},
#endif
#ifdef EDQUOT
      {"EDQUOT", EDQUOT},
#endif
#ifdef ECANCELED
      {"ECANCELED", ECANCELED},
#endif
#ifdef EOWNERDEAD
      {"EOWNERDEAD", EOWNERDEAD},
#endif
#ifdef ENOTRECOVERABLE
      {"ENOTRECOVERABLE", ENOTRECOVERABLE},
#endif
#ifdef EAUTH
      {"EAUTH", EAUTH},
#endif
#ifdef EBADRPC
      {"EBADRPC", EBADRPC},
#endif
#ifdef EFTYPE
      {"EFTYPE", EFTYPE},
#endif
#ifdef ENEEDAUTH
      {"ENEEDAUTH", ENEEDAUTH},
#endif
#ifdef ENOATTR
      {"ENOATTR", ENOATTR},
#endif
#ifdef ENOPOLICY
      {"ENOPOLICY", ENOPOLICY},
#endif
#ifdef EPROCLIM
      {"EPROCLIM", EPROCLIM},
#endif
#ifdef EPROCUNAVAIL
      {"EPROCUNAVAIL", EPROCUNAVAIL},
#endif
#ifdef EPROGMISMATCH
      {"EPROGMISMATCH", EPROGMISMATCH},
#endif
#ifdef EPROGUNAVAIL
      {"EPROGUNAVAIL", EPROGUNAVAIL},
#endif
#ifdef ERPCMISMATCH
      {"ERPCMISMATCH", ERPCMISMATCH},
#endif
#ifdef EBADARCH
      {"EBADARCH", EBADARCH},
#endif
#ifdef EBADEXEC
      {"EBADEXEC", EBADEXEC},
#endif
#ifdef EBADMACHO
      {"EBADMACHO", EBADMACHO},
#endif
#ifdef EDEVERR
      {"EDEVERR", EDEVERR},
#endif
#ifdef EPWROFF
      {"EPWROFF", EPWROFF},
#endif
#ifdef ESHLIBVERS
      {"ESHLIBVERS", ESHLIBVERS},
#endif
#ifdef EQFULL
      {"EQFULL", EQFULL},
#endif
#ifdef ECHRNG
      {"ECHRNG", ECHRNG},
#endif
#ifdef EL2NSYNC
      {"EL2NSYNC", EL2NSYNC},
#endif
#ifdef EL3HLT
      {"EL3HLT", EL3HLT},
#endif
#ifdef EL3RST
      {"EL3RST", EL3RST},
#endif
#ifdef ELNRNG
      {"ELNRNG", ELNRNG},
#endif
#ifdef EUNATCH
      {"EUNATCH", EUNATCH},
#endif
#ifdef ENOCSI
      {"ENOCSI", ENOCSI},
#endif
#ifdef EL2HLT
      {"EL2HLT", EL2HLT},
#endif
#ifdef EBADE
      {"EBADE", EBADE},
#endif
#ifdef EBADR
      {"EBADR", EBADR},
#endif
#ifdef EXFULL
      {"EXFULL", EXFULL},
#endif
#ifdef ENOANO
      {"ENOANO", ENOANO},
#endif
#ifdef EBADRQC
      {"EBADRQC", EBADRQC},
#endif
#ifdef EBADSLT
      {"EBADSLT", EBADSLT},
#endif
#ifdef EBFONT
      {"EBFONT", EBFONT},
#endif
#ifdef ENONET
      {"ENONET", ENONET},
#endif
#ifdef ENOPKG
      {"ENOPKG", ENOPKG},
#endif
#ifdef EADV
      {"EADV", EADV},
#endif
#ifdef ESRMNT
      {"ESRMNT", ESRMNT},
#endif
#ifdef ECOMM
      {"ECOMM", ECOMM},
#endif
#ifdef EDOTDOT
      {"EDOTDOT", EDOTDOT},
#endif
#ifdef ENOTUNIQ
      {"ENOTUNIQ", ENOTUNIQ},
#endif
#ifdef EBADFD
      {"EBADFD", EBADFD},
#endif
#ifdef EREMCHG
      {"EREMCHG", EREMCHG},
#endif
#ifdef ELIBACC
      {"ELIBACC", ELIBACC},
#endif
#ifdef ELIBBAD
      {"ELIBBAD", ELIBBAD},
#endif
#ifdef ELIBSCN
      {"ELIBSCN", ELIBSCN},
#endif
#ifdef ELIBMAX
      {"ELIBMAX", ELIBMAX},
#endif
#ifdef ELIBEXEC
      {"ELIBEXEC", ELIBEXEC},
#endif
#ifdef ERESTART
      {"ERESTART", ERESTART},
#endif
#ifdef ESTRPIPE
      {"ESTRPIPE", ESTRPIPE},
#endif
#ifdef EUCLEAN
      {"EUCLEAN", EUCLEAN},
#endif
#ifdef ENOTNAM
      {"ENOTNAM", ENOTNAM},
#endif
#ifdef ENAVAIL
      {"ENAVAIL", ENAVAIL},
#endif
#ifdef EISNAM
      {"EISNAM", EISNAM},
#endif
#ifdef EREMOTEIO
      {"EREMOTEIO", EREMOTEIO},
#endif
#ifdef ENOMEDIUM
      {"ENOMEDIUM", ENOMEDIUM},
#endif
#ifdef EMEDIUMTYPE
      {"EMEDIUMTYPE", EMEDIUMTYPE},
#endif
#ifdef ENOKEY
      {"ENOKEY", ENOKEY},
#endif
#ifdef EKEYEXPIRED
      {"EKEYEXPIRED", EKEYEXPIRED},
#endif
#ifdef EKEYREVOKED
      {"EKEYREVOKED", EKEYREVOKED},
#endif
#ifdef EKEYREJECTED
      {"EKEYREJECTED", EKEYREJECTED},
#endif
#ifdef ERFKILL
      {"ERFKILL", ERFKILL},
#endif
#ifdef EHWPOISON
      {"EHWPOISON", EHWPOISON},
#endif
  };
  // A `std::map` lookup, logarithmic in the number of names present.
  auto found = names.find(name);
  if (found == names.end()) return std::nullopt;
  return found->second;
}

}  // namespace guard
