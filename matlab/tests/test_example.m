function test_example()
% examples/live_plot.m with 'Save' draws the traces of four channels received
% through a Router into a PNG, without a display.
    folder = getenv('PLENVAR_TEST_DIR');
    sim = TestProgram('sim', {'--rate-scale', '20'}, 'serving');  %#ok<NASGU>
    mkdir(fullfile(folder, 'router-logs'));
    router = TestProgram('router', {'--headless', '--connect', '127.0.0.1', '--log-dir', ...
        fullfile(folder, 'router-logs')}, 'is up');  %#ok<NASGU>
    addpath(fullfile(getenv('PLENVAR_SOURCE_DIR'), 'matlab', 'examples'));
    picture = fullfile(folder, 'traces.png');
    live_plot('Save', picture, 'Seconds', 1);
    file = fopen(picture, 'r');
    assert(file >= 0, 'live_plot wrote no picture');
    signature = fread(file, 8, '*uint8')';
    fclose(file);
    assert(isequal(signature, uint8([137 80 78 71 13 10 26 10])), 'not a PNG');
    % Four empty axes make about 21 kB; the traces of a second about 70 kB.
    found = dir(picture);
    assert(found.bytes > 40000, 'the picture shows no traces (%d bytes)', found.bytes);
end
