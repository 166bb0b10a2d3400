function test_readme()
% The README's five lines to live data, as written there (after the marker
% <!-- matlab-example -->), against zorlent-sim through a Router. Its plot
% and label calls are caught by stand-ins, so no display is needed.
    readme = fileread(fullfile(getenv('PLENVAR_SOURCE_DIR'), 'README.md'));
    block = regexp(readme, '<!-- matlab-example -->\s*```matlab\n(.*?)```', 'tokens', 'once');
    assert(~isempty(block), 'README.md has no MATLAB example after <!-- matlab-example -->');
    lines = strsplit(strtrim(block{1}), "\n");
    assert(numel(lines) == 5, 'the README promises five lines, it shows %d', numel(lines));

    folder = getenv('PLENVAR_TEST_DIR');
    sim = TestProgram('sim', {'--rate-scale', '20'}, 'serving');  %#ok<NASGU>
    mkdir(fullfile(folder, 'router-logs'));
    router = TestProgram('router', {'--headless', '--connect', '127.0.0.1', '--log-dir', ...
        fullfile(folder, 'router-logs')}, 'is up');  %#ok<NASGU>
    stand_ins = fullfile(folder, 'stand-ins');
    mkdir(stand_ins);
    write_stand_in(stand_ins, 'plot', 'setappdata(0, ''plotted'', varargin);');
    write_stand_in(stand_ins, 'xlabel', '');
    addpath(stand_ins);
    restore = onCleanup(@() rmpath(stand_ins));
    run_lines(lines);  % its addpath of build/matlab finds nothing here: the toolbox is on the path already
    plotted = getappdata(0, 'plotted');
    assert(numel(plotted) == 2 && numel(plotted{1}) == numel(plotted{2}) && numel(plotted{2}) >= 512, ...
        'the example plotted no samples');
    assert(isa(plotted{2}, 'int16') && all(diff(plotted{1}) > 0));
end

function run_lines(lines)
    quiet = warning('off', 'all');  % about the folder that is not here
    restore = onCleanup(@() warning(quiet));
    eval(strjoin(lines, "\n"));
end

function write_stand_in(folder, name, body)
    file = fopen(fullfile(folder, [name '.m']), 'w');
    fprintf(file, 'function %s(varargin)\n%s\nend\n', name, body);
    fclose(file);
end
