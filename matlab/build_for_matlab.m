function build_for_matlab(prefix, outdir)
%BUILD_FOR_MATLAB  Builds plenvar_mex, the compiled half of the plenvar toolbox.
%   build_for_matlab() compiles the sources in src/ beside this file with
%   this MATLAB's mex against the prefix this folder is installed in
%   (P/share/plenvar/matlab: the header in P/include, the library in P/lib)
%   and puts plenvar_mex beside this file, next to the +plenvar package.
%   build_for_matlab(PREFIX) builds against another installed prefix, or an
%   unpacked Windows ZIP (PlenvarClient2-VERSION-win64).
%   build_for_matlab(PREFIX, OUTDIR) puts plenvar_mex in OUTDIR instead.
%
%   Then addpath of the folder holding +plenvar and plenvar_mex is all a
%   session needs. Under Octave the same call builds it with mkoctfile.
%
%   Needs a C++20 compiler set up for mex (mex -setup C++):
%   - Linux: GCC 10 or later. The gateway finds PREFIX/lib/libPlenvarClient2
%     through its run path (rebuild after moving the prefix).
%   - Windows: MinGW-w64 (MATLAB's add-on) links lib/libPlenvarClient2.dll.a
%     as it is. For Microsoft Visual C++ (2019 16.11 or later) first make
%     PlenvarClient2.lib in PREFIX\lib from the export list shipped there:
%       lib /def:PlenvarClient2.def /machine:x64 /out:PlenvarClient2.lib
%     (in a Visual Studio x64 command prompt). PlenvarClient2.dll is copied
%     beside the gateway, where Windows finds it.
%
%   See also plenvar.Client.

    here = fileparts(mfilename('fullpath'));
    if nargin < 1 || isempty(prefix)
        prefix = fullfile(here, '..', '..', '..');
    end
    if nargin < 2 || isempty(outdir)
        outdir = here;
    end
    prefix = absolute(prefix);
    include = fullfile(prefix, 'include');
    lib = fullfile(prefix, 'lib');
    if ~isfile(fullfile(include, 'Plenvar', 'plenvar_c.h'))
        error('plenvar:build', '%s holds no include/Plenvar/plenvar_c.h: not an installed prefix', prefix);
    end
    src = fullfile(here, 'src');
    names = {'plenvar_mex.cpp', 'MexText.cpp', 'BufferedClient.cpp', 'RecordColumns.cpp', 'RecordStore.cpp'};
    sources = fullfile(src, names);
    common = [{['-I' include], ['-I' src]}, sources, {['-L' lib], '-lPlenvarClient2'}];

    if exist('OCTAVE_VERSION', 'builtin') ~= 0
        build_with_octave(common, lib, outdir);
    elseif ispc
        build_on_windows(common, prefix, lib, outdir);
    else
        mex(common{:}, 'CXXFLAGS=$CXXFLAGS -std=c++20', ['LDFLAGS=$LDFLAGS -Wl,-rpath,' lib], ...
            '-outdir', outdir, '-output', 'plenvar_mex');
    end
    fprintf('plenvar_mex built in %s\n', outdir);
end

function build_with_octave(common, lib, outdir)
    flags = getenv('CXXFLAGS');
    restore = onCleanup(@() setenv('CXXFLAGS', flags));
    setenv('CXXFLAGS', [strtrim(mkoctfile('-p', 'CXXFLAGS')) ' -std=c++20']);
    mex(common{:}, ['-Wl,-rpath,' lib], '-o', fullfile(outdir, 'plenvar_mex'));
end

function build_on_windows(common, prefix, lib, outdir)
    compiler = mex.getCompilerConfigurations('C++', 'Selected');
    if ~isempty(compiler) && ~isempty(strfind(compiler.ShortName, 'MSVC')) ...
            && ~isfile(fullfile(lib, 'PlenvarClient2.lib'))
        error('plenvar:build', ['%s has no PlenvarClient2.lib for Microsoft Visual C++: make it with\n' ...
            '  lib /def:PlenvarClient2.def /machine:x64 /out:PlenvarClient2.lib\nin that folder ' ...
            '(help build_for_matlab)'], lib);
    end
    mex(common{:}, 'COMPFLAGS=$COMPFLAGS /std:c++20', 'CXXFLAGS=$CXXFLAGS -std=c++20', ...
        '-outdir', outdir, '-output', 'plenvar_mex');
    copyfile(fullfile(prefix, 'bin', 'PlenvarClient2.dll'), outdir);
end

function path = absolute(path)
    here = pwd;
    back = onCleanup(@() cd(here));
    cd(path);
    path = pwd;
end
