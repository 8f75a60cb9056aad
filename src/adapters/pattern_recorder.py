# Plug-ins' pattern cache: stands in for re's compiler while a plug-in module loads
# (see PatternCache in plugin_host.cpp).
import marshal, re, sys, _sre
from re import _compiler, _parser

TAG = (sys.hexversion, _sre.MAGIC)


class Recorder:
    def __init__(self, data):
        self.known = {}
        self.used = {}
        self.original = _compiler.compile
        try:
            tag, entries = marshal.loads(data) if data else (None, [])
            if tag == TAG:
                self.known = {key: args for key, args in entries}
        except Exception:
            self.known = {}

    def compile(self, p, flags=0):
        if type(p) not in (str, bytes) or type(flags) is not int or flags & _compiler.SRE_FLAG_DEBUG:
            return self.original(p, flags)
        key = (p, flags)
        args = self.known.get(key)
        if args is not None:
            try:
                final_flags, code, groups, groupindex, indexgroup = args
                pattern = _sre.compile(p, final_flags, list(code), groups, dict(groupindex), tuple(indexgroup))
                self.used[key] = args
                return pattern
            except Exception:
                pass
        # As re._compiler.compile does it.
        parsed = _parser.parse(p, flags)
        code = _compiler._code(parsed, flags)
        groupindex = parsed.state.groupdict
        indexgroup = [None] * parsed.state.groups
        for name, index in groupindex.items():
            indexgroup[index] = name
        pattern = _sre.compile(p, flags | parsed.state.flags, code, parsed.state.groups - 1,
                               groupindex, tuple(indexgroup))
        # Opcodes are int subclasses, which marshal does not take.
        args = (flags | parsed.state.flags, [int(word) for word in code], parsed.state.groups - 1,
                dict(groupindex), tuple(indexgroup))
        self.used[key] = args
        return pattern

    # re keeps the patterns of this process in re._cache; patterns compiled
    # before (by another plug-in) would not reach the recorder, so the module
    # runs with an empty one, merged back afterwards.
    def start(self):
        self.saved = re._cache
        re._cache = {}
        _compiler.compile = self.compile

    def stop(self):
        _compiler.compile = self.original
        compiled, re._cache = re._cache, self.saved
        re._cache.update(compiled)
        while len(re._cache) > re._MAXCACHE:
            del re._cache[next(iter(re._cache))]

    def cache(self):
        """The new cache's bytes, or None when the old one holds just the patterns used."""
        if self.used == self.known:
            return None
        return marshal.dumps((TAG, list(self.used.items())))
