function test_install()
% cmake --install: the installed toolbox alone (no build tree on the path,
% no LD_LIBRARY_PATH) loads the prefix's library, prints its help, and
% receives records; build_for_matlab.m builds a working gateway from the
% installed sources against the installed prefix.
    prefix = fullfile(getenv('PLENVAR_TEST_DIR'), 'prefix');
    for component = {'PlenvarClient2', 'plenvar_matlab'}
        [status, out] = system(sprintf('cmake --install ''%s'' --prefix ''%s'' --component %s', ...
            getenv('PLENVAR_BUILD_DIR'), prefix, component{1}));
        assert(status == 0, 'cmake --install failed: %s', out);
    end
    toolbox = fullfile(prefix, 'share', 'plenvar', 'matlab');
    sim = TestProgram('sim', {'--rate-scale', '20'}, 'serving');  %#ok<NASGU>

    out = octave(sprintf(['addpath(''%s''); c = plenvar.Client(''127.0.0.1''); c.open(''CSC1''); ' ...
        'r = c.pull(''CSC1'', ''Timeout'', 10); printf(''records %%d\\n'', numel(r.timestamp)); c.close(); ' ...
        'printf(''gateway %%s\\n'', which(''plenvar_mex'')); printf(''library %%s\\n'', library()); ' ...
        'help plenvar.Client; help plenvar.Recording'], toolbox));
    assert(~isempty(regexp(out, 'records [1-9]', 'once')), 'no records through the installed toolbox: %s', out);
    assert(~isempty(strfind(out, ['gateway ' fullfile(toolbox, 'plenvar_mex.mex')])), out);
    assert(~isempty(strfind(out, ['library ' fullfile(prefix, 'lib', 'libPlenvarClient2.so')])), out);
    for words = {'c.pull(NAME', 'plenvar:linkLost', '32 x 4 x n', 'rec.records(NAME', 'plenvar:partialRecord'}
        assert(~isempty(strfind(out, words{1})), 'the help does not tell "%s": %s', words{1}, out);
    end

    built = fullfile(getenv('PLENVAR_TEST_DIR'), 'built');
    mkdir(built);
    out = octave(sprintf(['addpath(''%s''); build_for_matlab('''', ''%s''); addpath(''%s''); ' ...
        'printf(''gateway %%s\\n'', which(''plenvar_mex'')); c = plenvar.Client(''127.0.0.1''); ' ...
        'c.open(''TT1''); r = c.pull(''TT1'', ''Timeout'', 10); printf(''spikes %%d\\n'', size(r.samples, 3)); ' ...
        'printf(''library %%s\\n'', library());'], toolbox, built, built));
    assert(~isempty(strfind(out, ['gateway ' fullfile(built, 'plenvar_mex.mex')])), out);
    assert(~isempty(regexp(out, 'spikes [1-9]', 'once')), 'no spikes through the gateway built here: %s', out);
    assert(~isempty(strfind(out, ['library ' fullfile(prefix, 'lib', 'libPlenvarClient2.so')])), out);
end

% Runs CODE in a new Octave that knows nothing of the build, with a function
% library() that names the libPlenvarClient2 it has loaded.
function out = octave(code)
    finder = ['function l = library(), m = fileread(''/proc/self/maps''); ' ...
        'l = regexp(m, ''/\S*libPlenvarClient2\S*'', ''match'', ''once''); end'];
    script = fullfile(getenv('PLENVAR_TEST_DIR'), sprintf('probe%d.m', randi(1e6)));
    file = fopen(script, 'w');
    fprintf(file, '1;\n%s\n%s\n', finder, code);
    fclose(file);
    [status, out] = system(sprintf('cd ''%s'' && env -u LD_LIBRARY_PATH ''%s'' --no-gui --norc --quiet ''%s'' 2>&1', ...
        getenv('PLENVAR_TEST_DIR'), getenv('PLENVAR_OCTAVE'), script));
    assert(status == 0, 'Octave failed (%d): %s', status, out);
end
